// Tablet positions from the full USB path, bus included: the path parser, the cart's sections
// of Config.ini, the placing rules and the sysfs lookup of a serial's path.

#include "device/DevicePlaces.h"

#include "common/Config.h"

#include "../support/PrintQt.h"
#include "../support/SysfsFixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

// Readable failure messages for the problems (found by argument-dependent lookup).
static void PrintTo(TPlaceProblem problem, std::ostream *os) {
    static const char *const names[] = {
        "None",          "NotFound",      "SharedSerial", "RootPortNotListed", "AmbiguousRootPort",
        "OutsideLayout", "PositionTwice", "PositionTaken"};
    *os << names[int(problem)];
}

namespace {

QString S(const char *text) {
    return QString::fromUtf8(text);
}

QStringList L(std::initializer_list<const char *> texts) {
    QStringList list;
    for (const char *text : texts)
        list.append(S(text));
    return list;
}

using P = TPlaceProblem;

TEST(UsbPath, ParsesTheKernelFormOnly) {
    const struct {
        const char *text;
        int bus;
        QList<int> ports;
    } good[] = {
        {"3-1.2.4", 3, {1, 2, 4}},
        {"1-2", 1, {2}},
        {"12-10.3", 12, {10, 3}},
        {"1-1.2.3.4.5.6", 1, {1, 2, 3, 4, 5, 6}},
    };
    for (const auto &c : good) {
        const std::optional<TUsbPath> path = ParseUsbPath(S(c.text));
        ASSERT_TRUE(path) << c.text;
        EXPECT_EQ(path->Bus, c.bus) << c.text;
        EXPECT_EQ(path->Ports, c.ports) << c.text;
        EXPECT_EQ(path->Text(), S(c.text));
        EXPECT_EQ(path->RootPortKey(), QStringLiteral("%1-%2").arg(c.bus).arg(c.ports.front()));
    }
    for (const char *bad : {"",
                            "usb1",
                            "1-",
                            "1-2.x",
                            "1-0",
                            "1-2:1.0",
                            "1-2.3:1.0",
                            "01-2",
                            "1-02",
                            "0-1",
                            "-1",
                            "1",
                            "1-2.",
                            "1-.2",
                            "1--2",
                            "1-2-3",
                            "+1-2",
                            " 1-2",
                            "1-2 ",
                            "1-2\n",
                            "99999999999-1",
                            "1-99999999999",
                            "\xef\xbc\x91-2",
                            "usb:1-2"})
        EXPECT_FALSE(ParseUsbPath(S(bad))) << bad;
    EXPECT_EQ(TUsbPath().Text(), QString());
    EXPECT_EQ(TUsbPath().RootPortKey(), QString());
}

struct TExpected {
    int position;
    TPlaceProblem problem;
};

struct TCase {
    const char *name;
    QStringList rootPorts;
    QList<QPair<QString, int>> places;
    QStringList paths;
    std::vector<TExpected> expected;
    QStringList problems = {};
    QStringList unlisted = {};
    QList<TPlaceProblem> unknown = {};
};

TEST(PlaceTablets, Rules) {
    const std::vector<TCase> cases = {
        {"today's bare values on one bus",
         L({"3", "4"}),
         {},
         L({"1-4.2.3", "1-3.1.1", "1-4.4.4", "1-3.4.1"}),
         {{23, P::None}, {1, P::None}, {32, P::None}, {13, P::None}}},
        {"a value that is no port keeps its rank, as today",
         L({"x", "03", "4"}),
         {},
         L({"1-4.1.1", "1-3.1.1"}),
         {{33, P::None}, {0, P::RootPortNotListed}},
         {},
         L({"1-3"})},
        {"two buses with a root port 1, bus-qualified",
         L({"1-1", "3-1"}),
         {},
         L({"1-1.1.1", "3-1.1.1", "3-1.4.4", "1-1.2.3"}),
         {{1, P::None}, {17, P::None}, {32, P::None}, {7, P::None}}},
        {"two buses with a root port 1, bare: refused",
         L({"1", "2"}),
         {},
         L({"1-1.1.1", "3-1.2.2", "1-2.1.1"}),
         {{0, P::AmbiguousRootPort}, {0, P::AmbiguousRootPort}, {17, P::None}},
         L({"usb1=1 is ambiguous: buses 1 and 3 both have tablets on root port 1; write 1-1 or "
            "3-1"})},
        {"three buses, bare",
         L({"1"}),
         {},
         L({"3-1.1.1", "1-1.1.1", "2-1.1.1", "1-1.1.2"}),
         {{0, P::AmbiguousRootPort},
          {0, P::AmbiguousRootPort},
          {0, P::AmbiguousRootPort},
          {0, P::AmbiguousRootPort}},
         L({"usb1=1 is ambiguous: buses 1, 2 and 3 all have tablets on root port 1; write 1-1, "
            "2-1 or 3-1"})},
        {"a bare value beside a qualified one takes the bus that is left",
         L({"1", "3-1"}),
         {},
         L({"1-1.1.1", "3-1.1.1"}),
         {{1, P::None}, {17, P::None}}},
        {"... and is ambiguous when two buses are left",
         L({"1", "3-1"}),
         {},
         L({"1-1.1.1", "3-1.1.1", "2-1.4.4"}),
         {{0, P::AmbiguousRootPort}, {17, P::None}, {0, P::AmbiguousRootPort}},
         L({"usb1=1 is ambiguous: buses 1 and 2 both have tablets on root port 1; write 1-1 or "
            "2-1"})},
        {"one bus: a bare value is no problem, nor is a tablet outside the layout on another bus",
         L({"1"}),
         {},
         L({"1-1.1.1", "3-1", "3-1.5"}),
         {{1, P::None}, {0, P::OutsideLayout}, {0, P::OutsideLayout}}},
        {"places outside the two-level 4-port layout",
         L({"1"}),
         {},
         L({"1-1", "1-1.2", "1-1.2.3.4", "1-1.2.5", "1-1.2.7", "1-1.5.1", "1-1.2.3"}),
         {{0, P::OutsideLayout},
          {0, P::OutsideLayout},
          {0, P::OutsideLayout},
          {0, P::OutsideLayout},
          {0, P::OutsideLayout},
          {0, P::OutsideLayout},
          {7, P::None}}},
        {"root ports [USB] does not list, sorted by bus then port",
         L({"1"}),
         {},
         L({"3-5.1.1", "1-10.1.1", "1-2.1.1", "1-2.4.4", "1-2", "4-3.9"}),
         {{0, P::RootPortNotListed},
          {0, P::RootPortNotListed},
          {0, P::RootPortNotListed},
          {0, P::RootPortNotListed},
          {0, P::OutsideLayout},
          {0, P::OutsideLayout}},
         {},
         L({"1-2", "1-10", "3-5"})},
        {"[PLACES] numbers what the layout cannot, on listed and unlisted root ports",
         L({"1"}),
         {{S("1-1.2.3.4"), 20}, {S("2-7"), 21}, {S("3-1.1.1"), 22}},
         L({"1-1.2.3.4", "2-7", "1-1.1.1", "3-1.1.1"}),
         {{20, P::None}, {21, P::None}, {1, P::None}, {22, P::None}}},
        {"[PLACES] wins over the layout; the tablet the layout gives its position gets none",
         L({"1"}),
         {{S("1-1.1.1"), 16}},
         L({"1-1.1.1", "1-1.4.4"}),
         {{16, P::None}, {0, P::PositionTaken}},
         L({"position 16 of 1-1.4.4 is given to 1-1.1.1 in [PLACES]; 1-1.4.4 gets no number"})},
        {"... also while the tablet of the [PLACES] entry is not attached",
         L({"1"}),
         {{S("1-1.1.1"), 16}},
         L({"1-1.4.4"}),
         {{0, P::PositionTaken}},
         L({"position 16 of 1-1.4.4 is given to 1-1.1.1 in [PLACES]; 1-1.4.4 gets no number"})},
        {"a position given twice: neither path gets it",
         L({"1"}),
         {{S("1-1.2.3.4"), 17}, {S("1-1.3.3.4"), 18}, {S("1-1.3.3.3"), 17}},
         L({"1-1.2.3.4", "1-1.3.3.4", "1-1.1.1"}),
         {{0, P::PositionTwice}, {18, P::None}, {1, P::None}},
         L({"position 17 is given to both 1-1.2.3.4 and 1-1.3.3.3 in [PLACES]; neither gets "
            "it"})},
        {"a position given three times; a path named twice keeps its first entry",
         L({}),
         {{S("1-1.1.1.1"), 3},
          {S("1-1.1.1.2"), 3},
          {S("1-1.1.1.1"), 4},
          {S("1-1.1.1.3"), 3},
          {S("1-1.1.1.4"), 5}},
         L({"1-1.1.1.4", "1-1.1.1.1"}),
         {{5, P::None}, {0, P::PositionTwice}},
         L({"position 3 is given to 1-1.1.1.1, 1-1.1.1.2 and 1-1.1.1.3 in [PLACES]; none gets "
            "it"})},
        {"no path known",
         L({"1"}),
         {},
         L({"", "garbage", "1-1.1.1", "", ""}),
         {{0, P::SharedSerial}, {0, P::NotFound}, {1, P::None}, {0, P::NotFound}, {0, P::NotFound}},
         {},
         {},
         {P::SharedSerial, P::NotFound, P::SharedSerial, P::None}},
        {"no [USB] section",
         L({}),
         {},
         L({"1-1.1.1"}),
         {{0, P::RootPortNotListed}},
         {},
         L({"1-1"})},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.name);
        TCartLayout layout;
        layout.RootPorts = c.rootPorts;
        layout.Places = c.places;
        const TPlacement placement = PlaceTablets(c.paths, layout, c.unknown);
        ASSERT_EQ(placement.Places.size(), qsizetype(c.expected.size()));
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const TUsbPlace &place = placement.Places.at(qsizetype(i));
            SCOPED_TRACE(c.paths.at(qsizetype(i)).toStdString());
            EXPECT_EQ(place.Position, c.expected[i].position);
            EXPECT_EQ(place.Problem, c.expected[i].problem);
            EXPECT_EQ(PlaceReason(place).isEmpty(), place.Problem == P::None);
            EXPECT_EQ(place.Position > 0, place.Problem == P::None);
        }
        EXPECT_EQ(placement.Problems, c.problems);
        EXPECT_EQ(placement.UnlistedRootPorts, c.unlisted);
    }
}

TEST(PlaceTablets, PathAndRootPortOfEachPlace) {
    TCartLayout layout;
    layout.RootPorts = L({"2-1"});
    const TPlacement placement = PlaceTablets(L({"2-1.3.2", "5-4", "", "1-2:1.0"}), layout);
    ASSERT_EQ(placement.Places.size(), 4);
    EXPECT_EQ(placement.Places[0].Path, S("2-1.3.2"));
    EXPECT_EQ(placement.Places[0].RootPort, S("2-1"));
    EXPECT_EQ(placement.Places[0].Position, 10);
    EXPECT_EQ(placement.Places[1].Path, S("5-4"));
    EXPECT_EQ(placement.Places[1].RootPort, S("5-4"));
    for (int i : {2, 3}) {
        EXPECT_EQ(placement.Places[i].Path, QString());
        EXPECT_EQ(placement.Places[i].RootPort, QString());
        EXPECT_EQ(placement.Places[i].Problem, P::NotFound);
    }
    EXPECT_TRUE(PlaceTablets({}, layout).Places.isEmpty());
}

TEST(PlaceTablets, ProblemsTakeTheKeyAndSectionNames) {
    TCartLayout layout;
    layout.RootPorts = L({"5", "1"});
    layout.RootPortKeys = L({"usb2", "usb4"});
    layout.PlacesSection = S("PLACES2");
    layout.Places = {{S("1-5.1.1.1"), 40}, {S("1-5.1.1.2"), 40}};
    const TPlacement placement = PlaceTablets(L({"1-1.1.1", "2-1.1.1"}), layout);
    EXPECT_EQ(placement.Problems,
              L({"usb4=1 is ambiguous: buses 1 and 2 both have tablets on root port 1; write 1-1 "
                 "or 2-1",
                 "position 40 is given to both 1-5.1.1.1 and 1-5.1.1.2 in [PLACES2]; neither gets "
                 "it"}));
}

TEST(PlaceTablets, Reasons) {
    TUsbPlace place;
    place.RootPort = S("3-2");
    place.Problem = P::None;
    EXPECT_EQ(PlaceReason(place), QString());
    place.Problem = P::OutsideLayout;
    EXPECT_EQ(PlaceReason(place), S("not a place of the cart's hub layout"));
    place.Problem = P::RootPortNotListed;
    EXPECT_TRUE(PlaceReason(place).contains(S("3-2"))) << PlaceReason(place).toStdString();
    place.Problem = P::AmbiguousRootPort;
    EXPECT_TRUE(PlaceReason(place).contains(S("3-2"))) << PlaceReason(place).toStdString();
    QStringList reasons;
    for (P problem : {P::NotFound, P::SharedSerial, P::RootPortNotListed, P::AmbiguousRootPort,
                      P::OutsideLayout, P::PositionTwice, P::PositionTaken}) {
        place.Problem = problem;
        EXPECT_FALSE(PlaceReason(place).isEmpty());
        EXPECT_FALSE(reasons.contains(PlaceReason(place)));
        reasons.append(PlaceReason(place));
    }
}

TEST(CartLayout, ReadsConfigIniWithBomAndCrLf) {
    QTemporaryDir dir;
    const QString path = dir.filePath(S("Config.ini"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\xEF\xBB\xBF[SYSTEM]\r\nLANGUAGE=CN\r\n"
                   "[usb]\r\nusb1=\r\nusb2= 3-1 \r\nusb3=1\r\nusb4=abc\r\nusb6=9\r\n"
                   "[PLACES]\r\n1-2.3.4=17\r\n; 1-2.3.3=18\r\n 3-1.1.1 = 5 \r\n1-2.3.4=18\r\n"
                   "usb1=3\r\n1-2.x=4\r\n1-1.1.2=0\r\n1-1.1.3=1000\r\n1-1.1.4=-2\r\n"
                   "1-1.1.5=\"999\"\r\n"
                   "[USB2]\r\nusb5=2-4\r\n[PLACES2]\r\n2-4.1=3\r\n");
    }
    const TCartLayout layout = TCartLayout::Read(path);
    EXPECT_EQ(layout.RootPorts, L({"3-1", "1", "abc"}));
    EXPECT_EQ(layout.RootPortKeys, L({"usb2", "usb3", "usb4"}));
    EXPECT_EQ(layout.Places, (QList<QPair<QString, int>>{
                                 {S("1-2.3.4"), 17}, {S("3-1.1.1"), 5}, {S("1-1.1.5"), 999}}));
    EXPECT_EQ(layout.Ignored,
              L({"1-2.3.4=18", "usb1=3", "1-2.x=4", "1-1.1.2=0", "1-1.1.3=1000", "1-1.1.4=-2"}));
    EXPECT_EQ(layout.PlaceCount(), 999);
    EXPECT_EQ(layout.PlacesSection, S("PLACES"));
    // Today's reader gives the same list.
    EXPECT_EQ(TConfig::OfFile(path).ReadUsbPorts(), layout.RootPorts);

    const TPlacement placement =
        PlaceTablets(L({"3-1.1.1", "1-1.2.3", "3-1.1.2", "1-2.3.4"}), layout);
    ASSERT_EQ(placement.Places.size(), 4);
    EXPECT_EQ(placement.Places[0].Position, 5);  // [PLACES]
    EXPECT_EQ(placement.Places[1].Position, 23); // bare 1 is left to bus 1
    EXPECT_EQ(placement.Places[2].Position, 2);
    EXPECT_EQ(placement.Places[3].Position, 17);

    const TCartLayout second = TCartLayout::Read(path, S("USB2"), S("PLACES2"));
    EXPECT_EQ(second.RootPorts, L({"2-4"}));
    EXPECT_EQ(second.RootPortKeys, L({"usb5"}));
    EXPECT_EQ(second.Places, (QList<QPair<QString, int>>{{S("2-4.1"), 3}}));
    EXPECT_EQ(second.PlacesSection, S("PLACES2"));
    EXPECT_EQ(second.PlaceCount(), 16);

    const TCartLayout none = TCartLayout::Read(dir.filePath(S("missing.ini")));
    EXPECT_TRUE(none.RootPorts.isEmpty());
    EXPECT_TRUE(none.Places.isEmpty());
    EXPECT_EQ(none.PlaceCount(), 0);
}

TEST(UsbPathOfSerial, OneMatchSharedOrNone) {
    TSysfs sysfs;
    sysfs.RootHub(1, 4);
    sysfs.RootHub(3, 4);
    sysfs.Hub(S("1-1"));
    sysfs.Tablet(S("1-1.2"), "AAA"); // with an interface folder that carries the serial too
    sysfs.Tablet(S("3-1"), "BBB");
    sysfs.Tablet(S("3-2"), "bbb");
    sysfs.Tablet(S("3-3"), "AAA0");
    const struct {
        const char *serial;
        const char *path;
        bool shared;
    } cases[] = {
        {"AAA", "1-1.2", false}, {"aaa", "1-1.2", false},
        {"AA", "", false}, // the whole serial, not a prefix
        {"BBB", "", true},       {"CCC", "", false},
        {"", "", false},         {"0000:00:14.0", "", false}, // a root hub's serial: no port path
    };
    for (const auto &c : cases) {
        bool shared = !c.shared;
        EXPECT_EQ(UsbPathOfSerial(S(c.serial), sysfs.Root(), &shared), S(c.path)) << c.serial;
        EXPECT_EQ(shared, c.shared) << c.serial;
    }
    EXPECT_EQ(UsbPathOfSerial(S("AAA"), sysfs.Root().chopped(1), nullptr), S("1-1.2"));
    EXPECT_EQ(UsbPathOfSerial(S("AAA"), S("/nonexistent/usb/")), QString());
}

} // namespace
