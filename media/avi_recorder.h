// AVI recording: the video stream as received, copied packet by packet into
// files named from the local time, rolling over above a size limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

extern "C" {
#include <libavutil/rational.h>
}

struct AVCodecContext;
struct AVPacket;

namespace tamsk {

struct ControlRecord;
struct PlayerContext;

// The video thread's recording step for one packet the decoder accepted:
// closes the file when recording was disarmed, rolls over as
// RecordRollFor says, starts a file at a key packet when armed (a failed
// start is retried at most once a second) and writes the packet while a
// file is open.
void RecordPacket(PlayerContext* player, AVCodecContext* source, const AVPacket* packet);

// Opens a new file in dir for the stream the source decoder reads. Returns
// 0 when the header is written and recording is 1; on failure everything
// made is released (the empty file too) and -1 comes back.
int StartRecording(PlayerContext* player, AVCodecContext* source, const char* dir);
// Appends one packet; a failed write closes the file (StopRecording).
// withHeader puts the codec's header (its parameter sets) in front of the
// packet: a file that starts within a group of pictures is then decoded
// from the next key or refresh picture on.
int WriteRecordedPacket(PlayerContext* player, const AVPacket* packet, bool withHeader = false);
// Finalises and closes the open file, if any; recording and recordedBytes
// become 0.
void StopRecording(PlayerContext* player);

// ---- Pure pieces

// Whether the packet about to be written goes into a new file.
enum class RecordRoll {
    Keep,
    AtKey,    // more than the limit written, and this is a key packet
    Forced,   // more than the margin past the limit, and still no key packet
    NewSize,  // the pictures changed size
};
RecordRoll RecordRollFor(int64_t bytesInFile, int64_t limit, int64_t margin, bool key, bool sizeChanged);

// The time base of the recorded stream. A decoder time base of its own
// (one not derived from a frame rate the decoder reports) gives
// 1/(den/4); otherwise the inverse of the first plausible rate of the
// stream's average rate, the rate measured from the pictures' arrival, the
// stream's real rate and the decoder's rate; else 1/25. The denominator is
// never below 1.
AVRational RecordTimeBase(AVRational decoderTimeBase, AVRational decoderFrameRate, AVRational avgFrameRate,
                          AVRational measuredFrameRate, AVRational realFrameRate);

// True when nothing the stream says gives its frame rate, so the rate is
// measured from the arrival of its pictures: no time base of the decoder's
// own, no plausible average or decoder rate, and packets without
// timestamps (the real rate is then only the demuxer's default guess).
bool RecordRateNeedsMeasuring(AVRational decoderTimeBase, AVRational decoderFrameRate, AVRational avgFrameRate,
                              bool packetsTimed);

// A rate measured as `frames` intervals over `elapsedUs`, snapped to a
// common camera rate within 3 % of it; {0, 1} when the figures say nothing.
AVRational MeasuredFrameRate(int64_t frames, int64_t elapsedUs);

// "<dir><year><month><day><hour><minute>.avi" for attempt 1, and
// "...-<attempt>.avi" for later attempts. Returns 0, or -1 when the name
// does not fit outSize bytes with its terminating zero.
int FormatRecordFileName(char* out, size_t outSize, const char* dir, const std::tm& when, int attempt);

// Creates the file for a recording started at `when` exclusively: a name
// that already exists (whatever it is: a file, a FIFO, a symlink) gets
// "-2", "-3", ... before ".avi". The new, empty file's name is left in out
// and, when fd is given, its open descriptor in *fd (the file is written
// through it and never opened by name again); without fd it is closed.
// Returns 0, or -1 when none could be created (errno tells why).
int CreateRecordFile(char* out, size_t outSize, const char* dir, const std::tm& when, int* fd = nullptr);

// What SaveAVI stores for the host's text, into out (512 bytes): the text
// with "/" appended unless it ends with one, when that names an existing,
// writable directory short enough for the file names. Returns 1 when out
// holds such a directory, 0 for an empty text and -1 for a refused one
// (out is then empty as well).
int CheckRecordDir(const std::string& text, char out[512]);

// SaveAVI: stores the directory CheckRecordDir makes of text as the one the
// video thread records into (empty stops recording at the next key packet).
// Returns CheckRecordDir's result.
int RequestRecording(ControlRecord* control, const std::string& text);

}  // namespace tamsk
