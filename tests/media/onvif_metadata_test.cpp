// Reading MetadataStream documents into overlay records: the number and time
// rules, the mapping of a frame, the reader on split, joined and hostile
// documents, and the publishing before each paint.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}

#include "media/onvif_metadata.h"
#include "media/onvif_metadata_stream.h"
#include "media/player.h"
#include "tests/support/feed_double.h"
#include "tests/support/onvif_documents.h"
#include "tests/support/support.h"

namespace tamsk::testing {
namespace {

// ---- Documents

// Feeds a text as payloads of at most `piece` bytes; sums the results.
struct Fed {
    int documents = 0;
    int dropped = 0;
    int frames = 0;
    bool wrongStream = false;
    MetaRecords last;
};

Fed FeedText(MetaReader& r, const std::string& text, size_t piece = 1400) {
    Fed fed;
    for (size_t at = 0; at < text.size(); at += piece) {
        MetaFeedResult res;
        size_t n = std::min(piece, text.size() - at);
        r.Feed(reinterpret_cast<const uint8_t*>(text.data() + at), static_cast<int32_t>(n), false, &res);
        fed.documents += res.documents;
        fed.dropped += res.dropped;
        if (res.hasFrame) {
            fed.frames++;
            fed.last = res.records;
        }
        fed.wrongStream = fed.wrongStream || res.wrongStream;
    }
    return fed;
}

std::vector<MetaBox> Boxes(const MetaRecords& r) { return {r.boxes, r.boxes + r.boxCount}; }
std::vector<MetaTrack> Tracks(const MetaRecords& r) { return {r.tracks, r.tracks + r.trackCount}; }

// ---- Numbers and times

TEST(OnvifRules, NumbersAreFiniteXsFloats) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"0.5", true, 0.5},       {" -0.25 ", true, -0.25}, {"+1", true, 1},      {"1e2", true, 100},
        {"NaN", false, 0},        {"INF", false, 0},        {"-INF", false, 0},   {"inf", false, 0},
        {"1e999", false, 0},      {"-1e999", false, 0},     {"", false, 0},       {"  ", false, 0},
        {"abc", false, 0},        {"1.0x", false, 0},       {"0x10", false, 0},   {"++1", false, 0},
        {"1 2", false, 0},
    };
    for (const Case& c : cases) {
        double v = -7;
        EXPECT_EQ(ParseMetaNumber(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}

// Coordinates as cameras write them take a short path; it must give the very
// double from_chars gives, to the last bit, at every length up to the cut
// and beyond it.
TEST(OnvifRules, PlainDecimalsReadExactlyAsFromChars) {
    std::mt19937_64 random(23);
    int differ = 0;
    for (int i = 0; i < 200000 && differ < 5; ++i) {
        const int whole = static_cast<int>(random() % 6), fraction = static_cast<int>(random() % 14);
        std::string text = random() % 2 ? "-" : "";
        for (int d = 0; d < whole + 1; ++d) text += static_cast<char>('0' + random() % 10);
        if (fraction > 0) text += '.';
        for (int d = 0; d < fraction; ++d) text += static_cast<char>('0' + random() % 10);
        double expected = 0, got = 0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        ASSERT_TRUE(ParseMetaNumber(text.c_str(), &got)) << text;
        if (std::memcmp(&expected, &got, sizeof got) != 0) {
            ADD_FAILURE() << text << ": " << got << " instead of " << expected;
            differ++;
        }
    }
    double v = 0;
    for (const char* text : {"1.", ".5", "-.5", "-", "1.-2", "0000000000000001.5"}) {
        double expected = 0;
        const char* end = text + std::strlen(text);
        auto [ptr, ec] = std::from_chars(text, end, expected);
        const bool ok = ec == std::errc() && ptr == end;
        EXPECT_EQ(ParseMetaNumber(text, &v), ok) << text;
        if (ok) {
            EXPECT_EQ(v, expected) << text;
        }
    }
}

TEST(OnvifRules, TimesAreUtcMilliseconds) {
    struct Case {
        const char* text;
        bool ok;
        int64_t ms;
    } cases[] = {
        {"1970-01-01T00:00:00Z", true, 0},
        {"1970-01-01T00:00:01.5Z", true, 1500},
        {"1970-01-01T00:00:00.123456Z", true, 123},
        {"2024-05-01T12:00:00Z", true, 1714564800000},
        {"2024-05-01T13:30:00+01:30", true, 1714564800000},
        {"2024-05-01T12:00:00", true, 1714564800000},
        {"2024-13-01T12:00:00Z", false, 0},
        {"2024-05-01 12:00:00Z", false, 0},
        {"2024-05-01T12:00:00Zjunk", false, 0},
        {"2024-05-01T12:00:00.Z", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        int64_t ms = -1;
        EXPECT_EQ(ParseMetaTime(c.text, &ms), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
}

// ---- Mapping one frame

MetaFrame FrameOf(std::initializer_list<MetaObject> objects, MetaTransform t = {}) {
    MetaFrame f;
    f.transform = t;
    for (const MetaObject& o : objects) f.objects[f.objectCount++] = o;
    return f;
}

MetaObject BoxObject(double l, double t, double r, double b) {
    MetaObject o;
    o.hasBox = 1;
    o.left = l;
    o.top = t;
    o.right = r;
    o.bottom = b;
    return o;
}

TEST(OnvifMapping, BoxesInPercentOfThePicture) {
    // A camera's pixel system of 640 x 480, y downwards.
    MetaTransform pixels{-1, 1, 2.0 / 640, -2.0 / 480};
    MetaTransform nanScale;
    nanScale.sx = 1e300;
    struct Case {
        const char* what;
        MetaObject object;
        MetaTransform transform;
        bool drawn;
        MetaBox box;
    } cases[] = {
        {"top left quarter", BoxObject(-1, 1, 0, 0), {}, true, {0, 0, 50, 50}},
        {"edges given the other way round", BoxObject(0, 0, -1, 1), {}, true, {0, 0, 50, 50}},
        {"whole picture", BoxObject(-1, 1, 1, -1), {}, true, {0, 0, 100, 100}},
        {"pixel system", BoxObject(64, 96, 256, 288), pixels, true, {10, 20, 30, 40}},
        {"partly outside: clamped", BoxObject(0.5, 2, 3, 0), {}, true, {75, 0, 25, 50}},
        {"far out of range: clamped", BoxObject(-1e30, 1e30, 1e30, -1e30), {}, true, {0, 0, 100, 100}},
        {"wholly outside", BoxObject(1.5, 1, 2, 0), {}, false, {}},
        {"no area", BoxObject(0, 0, 0, -1), {}, false, {}},
        {"overflow to infinity", BoxObject(1e10, 0, 1e300, -1), nanScale, false, {}},
    };
    for (const Case& c : cases) {
        MetaHistory h;
        MetaRecords out;
        MapFrame(FrameOf({c.object}, c.transform), &h, &out);
        ASSERT_EQ(out.boxCount, c.drawn ? 1 : 0) << c.what;
        if (c.drawn) {
            EXPECT_EQ(out.boxes[0], c.box) << c.what;
        }
    }
}

TEST(OnvifMapping, LargestBoxesFirstAndTheCapacityHolds) {
    MetaFrame f;
    for (int i = 0; i < 30; ++i) {
        // Box i is i + 1 percent wide: the largest come last in the document.
        MetaObject o = BoxObject(Nx(0), Ny(0), Nx(i + 1), Ny(50));
        o.hasCentroid = 1;
        o.cx = Nx(i + 1);
        o.cy = Ny(60);
        f.objects[f.objectCount++] = o;
    }
    MetaHistory h;
    MetaRecords out;
    MapFrame(f, &h, &out);
    EXPECT_EQ(out.objectCount, 30);
    ASSERT_EQ(out.boxCount, kMetaRecordCapacity);
    ASSERT_EQ(out.trackCount, kMetaRecordCapacity);
    for (int i = 0; i < kMetaRecordCapacity; ++i) {
        EXPECT_EQ(out.boxes[i].w, 30 - i);
        // Tracks follow their objects' boxes.
        EXPECT_EQ(out.tracks[i].x, 30 - i);
    }
}

TEST(OnvifMapping, VelocityFromThePreviousCentroidOfTheSameObject) {
    auto centroid = [](int64_t id, double x, double y) {
        MetaObject o;
        o.hasId = 1;
        o.id = id;
        o.hasCentroid = 1;
        o.cx = Nx(x);
        o.cy = Ny(y);
        return o;
    };
    auto at = [](MetaFrame f, int64_t ms, bool timed = true) {
        f.utcMs = ms;
        f.hasTime = timed;
        return f;
    };
    MetaHistory h;
    MetaRecords out;
    // Seen once: the vector ends at the centroid.
    MapFrame(at(FrameOf({centroid(7, 40, 50), centroid(8, 10, 10)}), 1000), &h, &out);
    ASSERT_EQ(out.trackCount, 2);
    EXPECT_EQ(out.tracks[0], (MetaTrack{40, 50, 40, 50}));

    // Half a second later object 7 is 5 percent to the right and 2 up:
    // 10 and 4 percent a second. Object 8 has not moved; 9 is new.
    MapFrame(at(FrameOf({centroid(7, 45, 48), centroid(8, 10, 10), centroid(9, 60, 60)}), 1500), &h, &out);
    ASSERT_EQ(out.trackCount, 3);
    EXPECT_EQ(out.tracks[0], (MetaTrack{45, 48, 55, 44}));
    EXPECT_EQ(out.tracks[1], (MetaTrack{10, 10, 10, 10}));
    EXPECT_EQ(out.tracks[2], (MetaTrack{60, 60, 60, 60}));

    // Fast objects run off the picture: the end is clamped.
    MapFrame(at(FrameOf({centroid(7, 95, 48)}), 1600), &h, &out);
    EXPECT_EQ(out.tracks[0], (MetaTrack{95, 48, 100, 48}));

    // A frame at the same time, one before it, or one without a time gives
    // no velocity.
    MapFrame(at(FrameOf({centroid(7, 90, 48)}), 1600), &h, &out);
    EXPECT_EQ(out.tracks[0], (MetaTrack{90, 48, 90, 48}));
    MapFrame(at(FrameOf({centroid(7, 80, 48)}), 1000), &h, &out);
    EXPECT_EQ(out.tracks[0], (MetaTrack{80, 48, 80, 48}));
    MapFrame(at(FrameOf({centroid(7, 70, 48)}), 0, false), &h, &out);
    EXPECT_EQ(out.tracks[0], (MetaTrack{70, 48, 70, 48}));

    // A centroid outside the picture gives no track.
    MapFrame(at(FrameOf({centroid(7, 120, 48)}), 3000), &h, &out);
    EXPECT_EQ(out.trackCount, 0);
}

TEST(OnvifMapping, HistoryKeepsTheObjectsSeenLast) {
    MetaHistory h;
    MetaRecords out;
    for (int64_t id = 0; id < kMetaHistoryCapacity + 10; ++id) {
        MetaObject o;
        o.hasId = 1;
        o.id = id;
        o.hasCentroid = 1;
        MetaFrame f = FrameOf({o});
        f.hasTime = 1;
        f.utcMs = 1000 + id;
        MapFrame(f, &h, &out);
    }
    EXPECT_EQ(h.count, kMetaHistoryCapacity);
    // The newest object still has its previous centroid; the first ones went.
    MetaObject o;
    o.hasId = 1;
    o.id = kMetaHistoryCapacity + 9;
    o.hasCentroid = 1;
    o.cx = Nx(60);
    MetaFrame f = FrameOf({o});
    f.hasTime = 1;
    f.utcMs = 1000 + kMetaHistoryCapacity + 9 + 1000;
    MapFrame(f, &h, &out);
    EXPECT_EQ(out.tracks[0], (MetaTrack{60, 50, 70, 50}));
}

// ---- The reader

TEST(OnvifReader, ADocumentSplitAtEveryByteGivesTheSameRecords) {
    const std::string doc = OneBoxDoc(10, 20, 30, 40);
    MetaReader whole;
    Fed once = FeedText(whole, doc, doc.size());
    ASSERT_EQ(once.documents, 1);
    ASSERT_EQ(once.frames, 1);
    EXPECT_EQ(Boxes(once.last), (std::vector<MetaBox>{{10, 20, 30, 40}}));
    EXPECT_EQ(Tracks(once.last), (std::vector<MetaTrack>{{25, 40, 25, 40}}));

    for (size_t cut = 1; cut < doc.size(); ++cut) {
        MetaReader r;
        MetaFeedResult a, b;
        r.Feed(reinterpret_cast<const uint8_t*>(doc.data()), static_cast<int32_t>(cut), false, &a);
        r.Feed(reinterpret_cast<const uint8_t*>(doc.data() + cut), static_cast<int32_t>(doc.size() - cut), false, &b);
        ASSERT_EQ(a.documents + b.documents, 1) << "cut at " << cut;
        ASSERT_EQ(a.dropped + b.dropped, 0) << "cut at " << cut;
        ASSERT_TRUE(b.hasFrame) << "cut at " << cut;
        EXPECT_EQ(Boxes(b.records), Boxes(once.last)) << "cut at " << cut;
    }
    MetaReader bytes;
    Fed byByte = FeedText(bytes, doc + doc, 1);
    EXPECT_EQ(byByte.documents, 2);
    EXPECT_EQ(byByte.dropped, 0);
    EXPECT_EQ(Boxes(byByte.last), Boxes(once.last));
}

// A document is reported with the payload that carries its last byte, not
// held until more bytes come, whatever the size of the pieces: a camera
// sends one document, then nothing until the next.
TEST(OnvifReader, EachDocumentIsReportedWithItsLastByte) {
    const std::vector<std::string> docs = {OneBoxDoc(10, 20, 30, 40), OneBoxDoc(50, 50, 20, 20),
                                           DocXml("")};
    std::string stream;
    std::vector<size_t> ends;  // index of each document's last byte
    for (const std::string& d : docs) {
        stream += d;
        ends.push_back(stream.rfind('>'));
        stream += "\r\n";
    }
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, size_t{1400}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        MetaReader r;
        size_t reported = 0;
        for (size_t at = 0; at < stream.size(); at += piece) {
            const size_t n = std::min(piece, stream.size() - at);
            MetaFeedResult res;
            r.Feed(reinterpret_cast<const uint8_t*>(stream.data() + at), static_cast<int32_t>(n), false, &res);
            ASSERT_EQ(res.dropped, 0) << "at " << at;
            size_t due = 0;
            for (size_t e : ends) due += e < at + n ? 1 : 0;
            ASSERT_EQ(reported + static_cast<size_t>(res.documents), due) << "after bytes " << at << ".." << at + n;
            reported = due;
        }
    }
}

TEST(OnvifReader, DocumentsSharingAPayloadAndTextAroundThem) {
    MetaReader r;
    // Two documents in one payload; the later one counts.
    Fed fed = FeedText(r, OneBoxDoc(10, 10, 10, 10) + "\r\n" + OneBoxDoc(50, 50, 20, 20), 1 << 20);
    EXPECT_EQ(fed.documents, 2);
    EXPECT_EQ(fed.frames, 1);
    EXPECT_EQ(Boxes(fed.last), (std::vector<MetaBox>{{50, 50, 20, 20}}));
    // Text that is no document is skipped; the next document is read.
    fed = FeedText(r, "garbage", 1 << 20);
    EXPECT_EQ(fed.documents + fed.dropped, 0);
    fed = FeedText(r, "\xEF\xBB\xBF" + OneBoxDoc(5, 5, 5, 5), 1 << 20);
    EXPECT_EQ(fed.documents, 1);
    // A document without frames (events only) leaves the records alone.
    fed = FeedText(r, DocXml(""), 1 << 20);
    EXPECT_EQ(fed.documents, 1);
    EXPECT_EQ(fed.frames, 0);
    // Several frames: the last one counts; a frame without objects clears.
    fed = FeedText(r, DocXml(FrameXml("2024-05-01T12:00:00Z", ObjectXml(1, 0, 0, 10, 10)) +
                             FrameXml("2024-05-01T12:00:01Z", "")), 1 << 20);
    EXPECT_EQ(fed.frames, 1);
    EXPECT_EQ(fed.last.boxCount, 0);
    EXPECT_EQ(fed.last.objectCount, 0);
}

TEST(OnvifReader, TransformationMovesTheBox) {
    // The pixels of a 320 x 240 picture, y downwards, and the same box in
    // the default system.
    const std::string pixels =
        "<tt:Transformation><tt:Translate x=\"-1\" y=\"1\"/><tt:Scale x=\"0.00625\" y=\"-0.0083333333\"/>"
        "</tt:Transformation>"
        "<tt:Object ObjectId=\"3\"><tt:Appearance><tt:Shape>"
        "<tt:BoundingBox left=\"160\" top=\"120\" right=\"240\" bottom=\"216\"/>"
        "<tt:CenterOfGravity x=\"208\" y=\"168\"/></tt:Shape></tt:Appearance></tt:Object>";
    MetaReader r;
    Fed fed = FeedText(r, DocXml(FrameXml("2024-05-01T12:00:00Z", pixels)));
    ASSERT_EQ(fed.frames, 1);
    EXPECT_EQ(Boxes(fed.last), (std::vector<MetaBox>{{50, 50, 25, 40}}));
    EXPECT_EQ(Tracks(fed.last), (std::vector<MetaTrack>{{65, 70, 65, 70}}));
    // A transformation part that is no number gives nothing for the frame.
    std::string bad = pixels;
    bad.replace(bad.find("0.00625"), 7, "NaN");
    fed = FeedText(r, DocXml(FrameXml("2024-05-01T12:00:01Z", bad)));
    ASSERT_EQ(fed.frames, 1);
    EXPECT_EQ(fed.last.boxCount + fed.last.trackCount, 0);
}

TEST(OnvifReader, ObjectsOutsideTheSchemaOrFramesAreIgnored) {
    MetaReader r;
    // An Object of another namespace, and one directly under the root.
    std::string doc = "<tt:MetadataStream xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:o=\"urn:other\">"
                      "<tt:VideoAnalytics><tt:Frame UtcTime=\"2024-05-01T12:00:00Z\">"
                      "<o:Object ObjectId=\"1\"><tt:Appearance><tt:Shape><tt:BoundingBox left=\"-1\" top=\"1\" "
                      "right=\"0\" bottom=\"0\"/></tt:Shape></tt:Appearance></o:Object>" +
                      ObjectXml(2, 60, 60, 10, 10) +
                      "</tt:Frame></tt:VideoAnalytics>" + ObjectXml(3, 0, 0, 90, 90) + "</tt:MetadataStream>";
    Fed fed = FeedText(r, doc);
    ASSERT_EQ(fed.frames, 1);
    EXPECT_EQ(Boxes(fed.last), (std::vector<MetaBox>{{60, 60, 10, 10}}));
}

// Hostile and broken documents: each is dropped whole (or gives nothing),
// and the good document after it is read as usual.
TEST(OnvifReader, HostileDocumentsAreDroppedAndReadingGoesOn) {
    for (const HostileDocument& c : HostileDocuments()) {
        for (size_t piece : {size_t{1400}, size_t{1} << 24}) {
            MetaReader r;
            // The stream has shown it carries metadata: a wrong root is then
            // a bad document, not a reason to give the stream up.
            FeedText(r, DocXml(""));
            ResetMetaParserPeak();
            const int64_t before = MetaParserBytes();
            Fed bad = FeedText(r, c.text, piece);
            EXPECT_EQ(bad.frames, 0) << c.what;
            EXPECT_EQ(bad.documents, 0) << c.what;
            EXPECT_FALSE(bad.wrongStream) << c.what;
            EXPECT_LT(MetaParserPeakBytes() - before, 4 << 20) << c.what;
            // An unterminated document is dropped when the next one starts.
            Fed good = FeedText(r, OneBoxDoc(10, 20, 30, 40), piece);
            EXPECT_EQ(good.documents, 1) << c.what;
            EXPECT_EQ(bad.dropped + good.dropped, 1) << c.what;
            EXPECT_EQ(r.stats.lastFault, c.fault) << c.what;
            ASSERT_EQ(good.frames, 1) << c.what;
            EXPECT_EQ(Boxes(good.last), (std::vector<MetaBox>{{10, 20, 30, 40}})) << c.what;
        }
    }
}

TEST(OnvifReader, NumbersThatAreNoNumbersGiveNoRecords) {
    MetaReader r;
    for (const char* v : {"NaN", "INF", "-INF", "1e999", "", "twelve"}) {
        std::string obj = std::string("<tt:Object ObjectId=\"1\"><tt:Appearance><tt:Shape>") +
                          "<tt:BoundingBox left=\"" + v + "\" top=\"1\" right=\"0\" bottom=\"0\"/>" +
                          "<tt:CenterOfGravity x=\"0\" y=\"" + v + "\"/></tt:Shape></tt:Appearance></tt:Object>";
        Fed fed = FeedText(r, DocXml(FrameXml("2024-05-01T12:00:00Z", obj + ObjectXml(2, 70, 70, 10, 10))));
        ASSERT_EQ(fed.frames, 1) << v;
        EXPECT_EQ(fed.last.objectCount, 1) << v;
        EXPECT_EQ(Boxes(fed.last), (std::vector<MetaBox>{{70, 70, 10, 10}})) << v;
    }
}

TEST(OnvifReader, ABadDocumentLeavesTheVelocityHistoryAlone) {
    MetaReader r;
    FeedText(r, OneBoxDoc(10, 10, 10, 10, "2024-05-01T12:00:00Z"));
    // Object 1 appears far away in a document that then breaks.
    std::string broken = OneBoxDoc(80, 80, 10, 10, "2024-05-01T12:00:00.500Z");
    broken.insert(broken.find("</tt:VideoAnalytics>"), "<oops>");
    Fed fed = FeedText(r, broken);
    EXPECT_EQ(fed.dropped, 1);
    // One second after the first sighting it has moved 10 percent.
    fed = FeedText(r, OneBoxDoc(20, 10, 10, 10, "2024-05-01T12:00:01Z"));
    ASSERT_EQ(fed.frames, 1);
    EXPECT_EQ(Tracks(fed.last), (std::vector<MetaTrack>{{25, 15, 35, 15}}));
}

TEST(OnvifReader, LostPayloadsDropTheDocumentTheyBelongedTo) {
    const std::string doc = OneBoxDoc(10, 20, 30, 40);
    MetaReader r;
    FeedText(r, DocXml(""));
    MetaFeedResult a, b, c;
    r.Feed(reinterpret_cast<const uint8_t*>(doc.data()), 200, false, &a);
    // The middle went missing: the tail is no document of its own.
    r.Feed(reinterpret_cast<const uint8_t*>(doc.data() + 300), static_cast<int32_t>(doc.size() - 300), true, &b);
    EXPECT_EQ(a.dropped + b.dropped, 1);
    EXPECT_EQ(r.stats.lastFault, MetaFault::Interrupted);
    EXPECT_FALSE(b.hasFrame);
    r.Feed(reinterpret_cast<const uint8_t*>(doc.data()), static_cast<int32_t>(doc.size()), false, &c);
    EXPECT_EQ(c.documents, 1);
    EXPECT_TRUE(c.hasFrame);
}

TEST(OnvifReader, AStreamThatIsNoMetadataIsGivenUp) {
    {
        MetaReader r;
        Fed fed = FeedText(r, "<?xml version=\"1.0\"?><tt:Other xmlns:tt=\"http://www.onvif.org/ver10/schema\"/>");
        EXPECT_TRUE(fed.wrongStream);
    }
    {
        // The right name in another namespace.
        MetaReader r;
        Fed fed = FeedText(r, "<?xml version=\"1.0\"?><MetadataStream xmlns=\"urn:other\"/>");
        EXPECT_TRUE(fed.wrongStream);
    }
    {
        MetaReader r;
        bool given = false;
        int payloads = 0;
        while (!given && payloads < 1000) {
            MetaFeedResult res;
            const uint8_t junk[16] = {0x80, 0x60, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
            r.Feed(junk, sizeof junk, false, &res);
            given = res.wrongStream;
            ++payloads;
        }
        EXPECT_TRUE(given);
        EXPECT_EQ(payloads, kMetaSniffMaxPayloads + 1);
    }
    {
        // A metadata stream joined in the middle of a document is kept,
        // whether its fragment parses or not.
        for (bool prefixed : {true, false}) {
            MetaReader r;
            std::string doc = OneBoxDoc(10, 20, 30, 40);
            if (!prefixed) {
                for (size_t at; (at = doc.find("tt:")) != std::string::npos;) doc.erase(at, 3);
                doc.replace(doc.find("xmlns:tt="), 9, "xmlns=");
            }
            Fed fed = FeedText(r, doc.substr(doc.find("<Frame") != std::string::npos ? doc.find("<Frame")
                                                                                        : doc.find("<tt:Frame")));
            fed.wrongStream = fed.wrongStream || FeedText(r, doc).wrongStream;
            EXPECT_FALSE(fed.wrongStream) << prefixed;
            EXPECT_EQ(r.stats.documents, 1) << prefixed;
        }
    }
}

// ---- Publishing before each paint

TEST(OnvifPublish, LatestRecordsArePublishedUntilStale) {
    PlayerContext player;
    FedRecords().clear();
    // Nothing ever stored: the overlay is left alone.
    RefreshMetadata(&player, 5000);
    EXPECT_TRUE(FedRecords().empty());

    MetaRecords rec;
    rec.boxes[0] = {1, 2, 3, 4};
    rec.boxCount = 1;
    rec.tracks[0] = {5, 6, 7, 8};
    rec.trackCount = 1;
    rec.objectCount = 1;
    StoreLatestMetadata(&player, rec, 10000);
    EXPECT_EQ(player.metadataObjects.load(), 1);
    for (int64_t now : {10000, 10400, 11000}) RefreshMetadata(&player, now);
    ASSERT_EQ(FedRecords().size(), 3u);
    for (const FedCall& f : FedRecords()) {
        EXPECT_EQ(f.boxes, (std::vector<MetaBox>{{1, 2, 3, 4}}));
        EXPECT_EQ(f.tracks, (std::vector<MetaTrack>{{5, 6, 7, 8}}));
    }
    // Older than a second: cleared once, then nothing.
    FedRecords().clear();
    RefreshMetadata(&player, 11001);
    RefreshMetadata(&player, 11100);
    ASSERT_EQ(FedRecords().size(), 1u);
    EXPECT_TRUE(FedRecords()[0].boxes.empty() && FedRecords()[0].tracks.empty());
    EXPECT_EQ(player.metadataObjects.load(), 0);

    // A newer frame replaces them; a closed stream clears them at once.
    FedRecords().clear();
    rec.boxCount = 0;
    StoreLatestMetadata(&player, rec, 20000);
    RefreshMetadata(&player, 20010);
    ClearLatestMetadata(&player);
    RefreshMetadata(&player, 20020);
    RefreshMetadata(&player, 20030);
    ASSERT_EQ(FedRecords().size(), 2u);
    EXPECT_TRUE(FedRecords()[0].boxes.empty());
    EXPECT_EQ(FedRecords()[0].tracks.size(), 1u);
    EXPECT_TRUE(FedRecords()[1].boxes.empty() && FedRecords()[1].tracks.empty());
}

// ---- The reader thread behind the read thread's hooks

class OnvifStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        player.inputContext = avformat_alloc_context();
        ASSERT_NE(player.inputContext, nullptr);
        // 0: video, 1: data that is no metadata, 2: the metadata stream.
        const AVMediaType types[] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_DATA, AVMEDIA_TYPE_DATA};
        for (AVMediaType t : types) {
            AVStream* st = avformat_new_stream(player.inputContext, nullptr);
            ASSERT_NE(st, nullptr);
            st->codecpar->codec_type = t;
        }
        player.inputContext->streams[0]->codecpar->codec_id = AV_CODEC_ID_H264;
    }
    void TearDown() override {
        CloseMetadataReader(&player);
        avformat_free_context(player.inputContext);
        player.inputContext = nullptr;
    }
    bool Offer(int stream, const std::string& payload) {
        AVPacket* pkt = av_packet_alloc();
        av_new_packet(pkt, static_cast<int>(payload.size()));
        std::memcpy(pkt->data, payload.data(), payload.size());
        pkt->stream_index = stream;
        bool taken = OfferMetadataPacket(&player, pkt);
        av_packet_free(&pkt);
        return taken;
    }
    PlayerContext player;
};

TEST_F(OnvifStreamTest, TheFirstDataStreamThatCarriesMetadataIsRead) {
    OpenMetadataReader(&player);
    ASSERT_NE(player.metadataReader, nullptr);
    EXPECT_FALSE(Offer(0, "video"));
    // Stream 1 sends first, and is no metadata stream: it is given up ...
    EXPECT_TRUE(Offer(1, "<?xml version=\"1.0\"?><html><body/></html>"));
    ASSERT_TRUE(WaitUntil([&] { return player.metadataStats.streamsRejected.load() == 1; }, std::chrono::seconds(10)));
    EXPECT_FALSE(Offer(1, "<html/>"));
    // ... and stream 2 is read.
    EXPECT_TRUE(Offer(2, OneBoxDoc(10, 20, 30, 40)));
    ASSERT_TRUE(WaitUntil([&] { return player.metadataStats.frames.load() == 1; }, std::chrono::seconds(10)));
    EXPECT_EQ(player.metadataStats.streamIndex.load(), 2);
    EXPECT_EQ(player.metadataObjects.load(), 1);
    FedRecords().clear();
    RefreshMetadata(&player, MetadataNowMs());
    ASSERT_EQ(FedRecords().size(), 1u);
    EXPECT_EQ(FedRecords()[0].boxes, (std::vector<MetaBox>{{10, 20, 30, 40}}));

    // Closing the stream clears what is published.
    CloseMetadataReader(&player);
    EXPECT_EQ(player.metadataReader, nullptr);
    EXPECT_EQ(player.metadataObjects.load(), 0);
    FedRecords().clear();
    RefreshMetadata(&player, MetadataNowMs());
    ASSERT_EQ(FedRecords().size(), 1u);
    EXPECT_TRUE(FedRecords()[0].boxes.empty());
}

TEST_F(OnvifStreamTest, AStuckReaderNeverHoldsUpTheReadThreadAndShowsTheLatestDocument) {
    OpenMetadataReader(&player);
    ASSERT_NE(player.metadataReader, nullptr);
    const int n = 300;
    {
        // The metadata thread stops at its first store while this is held,
        // so the queue fills up; putting must go on all the same.
        std::lock_guard<std::mutex> hold(player.metadataLatest.lock);
        for (int i = 0; i < n; ++i) {
            // Each document in two payloads: dropping the oldest payload cuts
            // a document, which must then be dropped whole.
            const std::string doc = OneBoxDoc(i % 90, 0, 10, 10, UtcAt(i * 100));
            EXPECT_TRUE(Offer(2, doc.substr(0, 150)));
            EXPECT_TRUE(Offer(2, doc.substr(150)));
        }
        // The queue kept its bound: most payloads went (the thread may have
        // read a few cut documents, which need no store, before it stopped).
        EXPECT_GE(player.metadataStats.payloadsDropped.load(), n);
    }
    auto shown = [&] {
        FedRecords().clear();
        RefreshMetadata(&player, MetadataNowMs());
        return FedRecords().size() == 1 && FedRecords()[0].boxes.size() == 1 &&
               FedRecords()[0].boxes[0] == MetaBox{(n - 1) % 90, 0, 10, 10};
    };
    ASSERT_TRUE(WaitUntil(shown, std::chrono::seconds(20)));
    // Only what the queue held was read: the first document and at most the
    // whole documents among the queued payloads.
    EXPECT_LE(player.metadataStats.documents.load(), kMetadataQueueSlots / 2 + 2);
}

TEST_F(OnvifStreamTest, AnInputWithoutDataStreamsGetsNoReader) {
    player.inputContext->streams[1]->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    player.inputContext->streams[2]->codecpar->codec_id = AV_CODEC_ID_BIN_DATA;
    OpenMetadataReader(&player);
    EXPECT_EQ(player.metadataReader, nullptr);
    EXPECT_FALSE(Offer(2, OneBoxDoc(10, 20, 30, 40)));
}

}  // namespace
}  // namespace tamsk::testing
