// What reading the camera's metadata costs: documents of 10 moving objects
// (boxes, centroids, a class each, as analytics cameras send them) are
// parsed and mapped to overlay records by one reader, whole and cut into
// RTP-sized payloads. Prints the CPU microseconds per document (the best of
// five runs) beside what expat alone takes for the same text.
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include <expat.h>

#include "media/onvif_metadata.h"

using namespace tamsk;

namespace {

std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

// Document k: ten objects, each a little further right than in k - 1; with
// `classes` each carries its class as well.
std::string Document(int k, bool classes) {
    char time[64];
    std::snprintf(time, sizeof time, "2024-05-01T12:%02d:%02d.%03dZ", k / 600 % 60, k / 10 % 60, k % 10 * 100);
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
                      "<tt:VideoAnalytics><tt:Frame UtcTime=\"" + std::string(time) + "\">";
    for (int i = 0; i < 10; ++i) {
        const double x = -0.9 + 0.15 * i + 0.001 * (k % 100), y = 0.8 - 0.12 * i;
        doc += "<tt:Object ObjectId=\"" + std::to_string(100 + i) + "\"><tt:Appearance><tt:Shape>"
               "<tt:BoundingBox left=\"" + Num(x) + "\" top=\"" + Num(y) + "\" right=\"" + Num(x + 0.1) +
               "\" bottom=\"" + Num(y - 0.2) + "\"/><tt:CenterOfGravity x=\"" + Num(x + 0.05) + "\" y=\"" +
               Num(y - 0.1) + "\"/></tt:Shape>" +
               (classes ? "<tt:Class><tt:ClassCandidate><tt:Type>Human</tt:Type><tt:Likelihood>0.8</tt:Likelihood>"
                          "</tt:ClassCandidate></tt:Class>"
                        : "") +
               "</tt:Appearance></tt:Object>";
    }
    return doc + "</tt:Frame></tt:VideoAnalytics></tt:MetadataStream>";
}

double ThreadCpuMicroseconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// CPU microseconds per document, fed in payloads of at most `piece` bytes
// (0: expat alone).
double Run(const std::vector<std::string>& docs, size_t piece, int rounds, int* boxes) {
    MetaReader reader;
    int64_t good = 0;
    const double start = ThreadCpuMicroseconds();
    for (int r = 0; r < rounds; ++r) {
        for (const std::string& doc : docs) {
            for (size_t at = 0; at < doc.size(); at += piece) {
                MetaFeedResult result;
                const size_t n = doc.size() - at < piece ? doc.size() - at : piece;
                reader.Feed(reinterpret_cast<const uint8_t*>(doc.data() + at), static_cast<int32_t>(n), false, &result);
                good += result.documents;
                if (result.hasFrame) *boxes = result.records.boxCount;
            }
        }
    }
    const double us = ThreadCpuMicroseconds() - start;
    if (good != static_cast<int64_t>(docs.size()) * rounds) std::printf("(only %lld documents read)\n", (long long)good);
    return us / static_cast<double>(docs.size() * rounds);
}

// The floor under Run: expat alone, with namespaces and no handlers.
double RunExpatAlone(const std::vector<std::string>& docs, int rounds) {
    const XML_Char separator = '\x01';
    XML_Parser xml = XML_ParserCreateNS(nullptr, separator);
    const double start = ThreadCpuMicroseconds();
    for (int r = 0; r < rounds; ++r) {
        for (const std::string& doc : docs) {
            XML_ParserReset(xml, nullptr);
            XML_SetHashSalt(xml, 1234567);
            XML_Parse(xml, doc.data(), static_cast<int>(doc.size()), XML_TRUE);
        }
    }
    const double us = ThreadCpuMicroseconds() - start;
    XML_ParserFree(xml);
    return us / static_cast<double>(docs.size() * rounds);
}

// The best of five runs: other processes only ever add to a run's time.
double Best(const std::vector<std::string>& docs, size_t piece, int* boxes) {
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        const double us = piece == 0 ? RunExpatAlone(docs, 100) : Run(docs, piece, 100, boxes);
        if (us < best) best = us;
    }
    return best;
}

}  // namespace

int main() {
    for (bool classes : {false, true}) {
        std::vector<std::string> docs;
        for (int k = 0; k < 100; ++k) docs.push_back(Document(k, classes));
        int boxes = 0;
        Run(docs, 1 << 20, 10, &boxes);  // warm up
        const double whole = Best(docs, 1 << 20, &boxes);
        const double split = Best(docs, 1400, &boxes);
        const double floor = Best(docs, 0, &boxes);
        std::printf("metadata document of 10 objects%s (%zu bytes, %d boxes): parse and map %.1f us whole, "
                    "%.1f us in 1400-byte payloads (aim: under 20 us); expat alone %.1f us\n",
                    classes ? " with classes" : "", docs[0].size(), boxes, whole, split, floor);
    }
    return 0;
}
