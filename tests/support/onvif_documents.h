// MetadataStream documents for the tests of the metadata reader: good ones
// built from boxes in percent of the picture, and hostile ones.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "media/onvif_metadata.h"

namespace tamsk::testing {

// Percent of the picture to the default normalised coordinates.
inline double Nx(double percent) { return percent / 50.0 - 1.0; }
// The vertical axis runs the other way from Nx: 0 percent, the top edge, gives 1, 25 gives 0.5 and
// 100 gives -1.
inline double Ny(double percent) { return 1.0 - percent / 50.0; }

// Nine significant digits hide binary rounding, and %g drops trailing zeros. The decimal separator
// follows the C locale, so the XML needs one that uses a dot.
inline std::string Num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// An object with a box (x, y, w, h) and its centre as centroid, in percent.
inline std::string ObjectXml(int id, double x, double y, double w, double h) {
    // The box (10, 20, 30, 40) gives left -0.8, top 0.6, right -0.2, bottom -0.2 and the centre
    // (-0.5, 0.2).
    return "<tt:Object ObjectId=\"" + std::to_string(id) +
           "\"><tt:Appearance><tt:Shape><tt:BoundingBox left=\"" + Num(Nx(x)) + "\" top=\"" + Num(Ny(y)) +
           "\" right=\"" + Num(Nx(x + w)) + "\" bottom=\"" + Num(Ny(y + h)) + "\"/><tt:CenterOfGravity x=\"" +
           Num(Nx(x + w / 2)) + "\" y=\"" + Num(Ny(y + h / 2)) + "\"/></tt:Shape></tt:Appearance></tt:Object>";
}

// Both arguments are pasted in unescaped. The body may be several objects run together, or empty
// for a frame without objects.
inline std::string FrameXml(const std::string& utc, const std::string& body) {
    return "<tt:Frame UtcTime=\"" + utc + "\">" + body + "</tt:Frame>";
}

inline std::string DocXml(const std::string& frames) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\"><tt:VideoAnalytics>" +
           frames + "</tt:VideoAnalytics></tt:MetadataStream>";
}

// The object id is 1 in every document, so calls with different times describe one object id over
// time.
inline std::string OneBoxDoc(double x, double y, double w, double h, const std::string& utc = "2024-05-01T12:00:00Z") {
    return DocXml(FrameXml(utc, ObjectXml(1, x, y, w, h)));
}

// UtcTime of a frame `ms` milliseconds after 12:00 on a fixed day.
inline std::string UtcAt(int64_t ms) {
    char buf[64];
    // Only minutes, seconds and milliseconds vary: 61234 gives 12:01:01.234, and 3600000 wraps
    // back to 12:00:00.000. ms must not be negative.
    std::snprintf(buf, sizeof buf, "2024-05-01T12:%02d:%02d.%03dZ", static_cast<int>(ms / 60000 % 60),
                  static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
    return buf;
}

// The box every hostile document would give if any of it were read.
constexpr int kHostileBoxX = 77;

// The text is a std::string because its length must survive zero bytes inside the document.
struct HostileDocument {
    const char* what;
    std::string text;
    MetaFault fault;  // why the reader drops it
};

inline std::vector<HostileDocument> HostileDocuments() {
    const std::string head = "<?xml version=\"1.0\"?>\n";
    const std::string ns = "xmlns:tt=\"http://www.onvif.org/ver10/schema\"";
    // A valid frame to plant in the documents: a reader that kept objects found before or after
    // the fault would show this box.
    const std::string marker = FrameXml(UtcAt(0), ObjectXml(9, kHostileBoxX, 11, 11, 11));
    const std::string body = "<tt:VideoAnalytics>" + marker + "</tt:VideoAnalytics>";
    std::string laughs = head + "<!DOCTYPE tt:MetadataStream [<!ENTITY a \"hahahahaha\">";
    // Each entity from b to k names the one before it ten times, so k stands for 10^10 copies of
    // a, or 10^11 characters.
    for (char c = 'b'; c <= 'k'; ++c) {
        laughs += "<!ENTITY " + std::string(1, c) + " \"";
        for (int i = 0; i < 10; ++i) {
            laughs += '&';
            laughs += static_cast<char>(c - 1);
            laughs += ';';
        }
        laughs += "\">";
    }
    laughs += "]><tt:MetadataStream " + ns + "><tt:Extension>&k;</tt:Extension>" + body + "</tt:MetadataStream>";
    std::string huge = DocXml(marker);
    // The padding is 10485760 characters in a well-formed element ahead of the analytics, so
    // length is the only thing wrong with this document.
    huge.insert(huge.find("<tt:VideoAnalytics>"), "<tt:Extension>" + std::string(10 << 20, 'x') + "</tt:Extension>");
    // Kept as an array because it holds zero bytes: sizeof minus 1 below drops just the terminator
    // and passes all 14 bytes on.
    static constexpr char kBinary[] = "<\x01\x02\xff\xfe\x00\x00garbage";
    std::string many;
    for (int i = 0; i < 1000; ++i) many += ObjectXml(i, kHostileBoxX, 1, 5, 5);
    // The "unterminated" case loses 30 of the 40 characters of its two last closing tags and ends
    // in "</tt:Video", so its frame is still complete.
    return {
        {"billion laughs", laughs, MetaFault::Refused},
        {"external entity",
         head + "<!DOCTYPE tt:MetadataStream [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><tt:MetadataStream " + ns +
             "><tt:Extension>&x;</tt:Extension>" + body + "</tt:MetadataStream>",
         MetaFault::Refused},
        {"document type only",
         head + "<!DOCTYPE tt:MetadataStream SYSTEM \"file:///etc/passwd\"><tt:MetadataStream " + ns + ">" + body +
             "</tt:MetadataStream>",
         MetaFault::Refused},
        {"undeclared entity", "<tt:MetadataStream " + ns + ">" + body + "&x;</tt:MetadataStream>", MetaFault::Malformed},
        {"10 MB", huge, MetaFault::TooLong},
        {"1000 objects", DocXml(FrameXml(UtcAt(0), many)), MetaFault::TooManyObjects},
        {"unterminated", DocXml(marker).substr(0, DocXml(marker).size() - 30), MetaFault::Malformed},
        {"wrong root", "<tt:Other " + ns + ">" + body + "</tt:Other>", MetaFault::WrongRoot},
        {"mismatched tags", "<tt:MetadataStream " + ns + ">" + body + "</tt:Frame></tt:MetadataStream>",
         MetaFault::Malformed},
        {"binary", std::string(kBinary, sizeof kBinary - 1), MetaFault::Malformed},
    };
}

}  // namespace tamsk::testing
