#include "media/jpeg_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/control_record.h"
#include "platform/debug/debug.h"
#include "platform/text/text.h"

// After the drawing layer's TRUE and FALSE: libjpeg defines both as macros.
#include <jpeglib.h>

namespace tamsk {

namespace {

// libjpeg reports a fatal error through error_exit, which must not return;
// ours jumps back into WriteJpeg instead of ending the process.
struct JpegErrorTrap {
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
    auto* trap = reinterpret_cast<JpegErrorTrap*>(cinfo->err);
    longjmp(trap->jump, 1);
}

void JpegOutputMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    DebugPrintf("jpeg: %s\n", text);
}

}  // namespace

int OpenRegularFileForWriting(const char* path, int flags, int mode) {
    int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, mode);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

// Nothing that needs unwinding lives between the setjmp and the library
// calls that may jump back to it: the state the error path uses is plain
// and volatile where it changes after the setjmp.
int WriteJpeg(const uint8_t* rgb, int32_t width, int32_t height, int32_t stride, const char* path) {
    if (!path || !path[0]) return -1;
    // The picture goes into a file of our own made beside the name (never
    // one that was there: O_EXCL, no link followed) and is renamed onto the
    // name once whole. A hard or symbolic link planted under the name is
    // thereby replaced, never written through; a name held by anything but
    // a regular file is refused and left as it is.
    char temp[4096];
    const char* slash = std::strrchr(path, '/');
    const size_t dirLength = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    if (std::snprintf(temp, sizeof temp, "%.*s.%s.XXXXXX", static_cast<int>(dirLength), path,
                      slash ? slash + 1 : path) >= static_cast<int>(sizeof temp)) {
        DebugPrintf("jpeg: cannot create %s: %s\n", path, std::strerror(ENAMETOOLONG));
        return -1;
    }
    struct stat existing;
    if (lstat(path, &existing) == 0 && !S_ISREG(existing.st_mode)) {
        DebugPrintf("jpeg: cannot create %s: the name is no regular file\n", path);
        return -1;
    }
    int fd = mkostemp(temp, O_CLOEXEC);
    if (fd >= 0 && fchmod(fd, 0644) != 0) {
        close(fd);
        unlink(temp);
        fd = -1;
    }
    if (fd < 0) {
        DebugPrintf("jpeg: cannot create %s: %s\n", path, std::strerror(errno));
        return -1;
    }
    jpeg_compress_struct cinfo;
    JpegErrorTrap trap;
    cinfo.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = JpegErrorExit;
    trap.manager.output_message = JpegOutputMessage;
    FILE* volatile file = nullptr;
    if (setjmp(trap.jump)) {
        jpeg_destroy_compress(&cinfo);
        if (file) fclose(file);
        unlink(temp);
        return -1;
    }
    jpeg_create_compress(&cinfo);
    file = fdopen(fd, "wb");
    if (!file) {
        DebugPrintf("jpeg: cannot create %s: %s\n", path, std::strerror(errno));
        close(fd);
        unlink(temp);
        jpeg_destroy_compress(&cinfo);
        return -1;
    }
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = width > 0 ? static_cast<JDIMENSION>(width) : 0;
    cinfo.image_height = height > 0 ? static_cast<JDIMENSION>(height) : 0;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 80, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<size_t>(cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The last bytes reach the file only here: a full disk shows up now.
    bool failed = fflush(file) != 0 || ferror(file) != 0;
    if (fclose(file) != 0) failed = true;
    if (failed || rename(temp, path) != 0) {
        DebugPrintf("jpeg: cannot write %s\n", path);
        unlink(temp);
        return -1;
    }
    DebugPrintf("jpeg: wrote %s\n", path);
    return 0;
}

int RequestSnapshot(ControlRecord* control, const std::string& path) {
    char name[512];
    CopyToField(name, sizeof name, path);
    {
        Lock lock(control->controlLock);
        std::memcpy(control->player.snapshotPath, name, sizeof control->player.snapshotPath);
    }
    return name[0] ? 1 : 0;
}

}  // namespace tamsk
