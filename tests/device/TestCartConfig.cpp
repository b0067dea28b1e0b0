// The carts of Config.ini: the address forms of [CARTS], the lines refused and why, and each
// cart's hub sections read from a real file.

#include "device/CartConfig.h"
#include "device/DevicePlaces.h"

#include "../support/PrintQt.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString S(const char *text) {
    return QString::fromUtf8(text);
}

TCartAddress Remote(const char *user, const char *host, int sshPort, int adbPort = 5037) {
    return {false, S(user), S(host), sshPort, adbPort};
}

void WriteFile(const QString &path, const char *text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

TEST(CartAddress, ReadsLocalAndEverySshForm) {
    const struct {
        const char *text;
        TCartAddress address;
        const char *canonical;
    } cases[] = {
        {"local", TCartAddress{}, "local"},
        {"LOCAL", TCartAddress{}, "local"},
        {"ssh://cart12", Remote("", "cart12", 0), "ssh://cart12"},
        {"ssh://slate@cart12.school.lan", Remote("slate", "cart12.school.lan", 0),
         "ssh://slate@cart12.school.lan"},
        {"SSH://cart12:2222", Remote("", "cart12", 2222), "ssh://cart12:2222"},
        {"ssh://cart12/5038", Remote("", "cart12", 0, 5038), "ssh://cart12/5038"},
        {"ssh://slate@10.0.4.12:2222/5038", Remote("slate", "10.0.4.12", 2222, 5038),
         "ssh://slate@10.0.4.12:2222/5038"},
        // The default adb port written out is the default.
        {"ssh://cart12/5037", Remote("", "cart12", 0), "ssh://cart12"},
        {"ssh://[fe80::1]", Remote("", "fe80::1", 0), "ssh://[fe80::1]"},
        {"ssh://op_1@[::1]:22/5039", Remote("op_1", "::1", 22, 5039), "ssh://op_1@[::1]:22/5039"},
        {"ssh://cart_12.lan:65535/1", Remote("", "cart_12.lan", 65535, 1),
         "ssh://cart_12.lan:65535/1"},
    };
    for (const auto &c : cases) {
        QString why;
        const std::optional<TCartAddress> address = ParseCartAddress(S(c.text), &why);
        ASSERT_TRUE(address) << c.text << ": " << why.toStdString();
        EXPECT_EQ(*address, c.address) << c.text;
        EXPECT_EQ(address->Text(), S(c.canonical)) << c.text;
        EXPECT_EQ(ParseCartAddress(address->Text()), address) << c.text;
    }
}

TEST(CartAddress, RefusesWithTheReason) {
    const struct {
        const char *text;
        const char *why; // a part of the reason
    } cases[] = {
        {"", "neither \"local\" nor ssh://"},
        {"localhost", "neither"},
        {"cart12", "neither"},
        {"tcp://cart12:5037", "neither"},
        {"ssh:/cart12", "neither"},
        {"ssh://", "the host is empty"},
        {"ssh://slate@", "the host is empty"},
        {"ssh://:2222", "the host is empty"},
        // Anything ssh would take for an option.
        {"ssh://-oProxyCommand=touch%20x",
         "the host \"-oProxyCommand=touch%20x\" starts with \"-\""},
        {"ssh://-F:22", "starts with \"-\""},
        {"ssh://-l@cart12", "the user \"-l\" starts with \"-\""},
        {"ssh://@cart12", "the user is empty"},
        {"ssh://a@b@cart12", "the host \"b@cart12\" holds characters"},
        {"ssh://cart 12", "holds characters"},
        {"ssh://cart12;reboot", "holds characters"},
        {"ssh://cart%h", "holds characters"},
        {"ssh://.cart12", "holds characters"},
        {"ssh://sl ate@cart12", "the user \"sl ate\" holds characters"},
        {"ssh://cart12:", "the SSH port \"\" is not a number"},
        {"ssh://cart12:0", "the SSH port \"0\""},
        {"ssh://cart12:022", "the SSH port \"022\""},
        {"ssh://cart12:65536", "the SSH port \"65536\""},
        {"ssh://cart12:+22", "the SSH port \"+22\""},
        {"ssh://cart12:22:23", "more than one \":\""},
        {"ssh://fe80::1", "an IPv6 address goes in brackets"},
        {"ssh://[fe80::1", "lacks its closing \"]\""},
        {"ssh://[cart12]", "is no IPv6 address"},
        {"ssh://[]", "is no IPv6 address"},
        {"ssh://[::1]x", "\"x\" follows the host"},
        {"ssh://cart12/", "the adb port \"\" after \"/\""},
        {"ssh://cart12/adb", "the adb port \"adb\""},
        {"ssh://cart12/5037/x", "the adb port \"5037/x\""},
        {"ssh://cart12/99999", "the adb port \"99999\""},
        {"ssh://cart12?x=1", "holds characters"},
    };
    for (const auto &c : cases) {
        QString why;
        EXPECT_FALSE(ParseCartAddress(S(c.text), &why)) << c.text;
        EXPECT_TRUE(why.contains(S(c.why))) << c.text << ": " << why.toStdString();
    }
}

TEST(CartLines, NamesSectionsAndRefusedLines) {
    const TCartList list = ParseCartLines({
        {S("office"), S("local")},
        {S("room12"), S("ssh://slate@cart12")},
        {S("Room12"), S("ssh://cart13")},   // the same name as INI keys match
        {S("room13"), S("local")},          // a second cart of this PC's server
        {S("-room14"), S("ssh://cart14")},  // a name that is no cart name
        {S("room 15"), S("ssh://cart15")},  // blanks
        {S("room16:2"), S("ssh://cart16")}, // a place would read "room16:2:5"
        {S("room17"), S("ssh://-oProxyCommand=x")},
        {S("room18.b"), S("ssh://cart18:2222/5038")},
    });
    ASSERT_EQ(list.Carts.size(), 3);
    EXPECT_EQ(list.Carts[0], (TCartEntry{S("office"), TCartAddress{}, S("USB"), S("PLACES")}));
    EXPECT_EQ(list.Carts[1], (TCartEntry{S("room12"), Remote("slate", "cart12", 0), S("USB room12"),
                                         S("PLACES room12")}));
    EXPECT_EQ(list.Carts[2], (TCartEntry{S("room18.b"), Remote("", "cart18", 2222, 5038),
                                         S("USB room18.b"), S("PLACES room18.b")}));
    ASSERT_EQ(list.Problems.size(), 6) << list.Problems.join(u'\n').toStdString();
    EXPECT_EQ(list.Problems[0], S("[CARTS] Room12=ssh://cart13: the name Room12 is given before"));
    EXPECT_EQ(list.Problems[1], S("[CARTS] room13=local: only one cart is this PC's"));
    EXPECT_TRUE(list.Problems[2].startsWith(S("[CARTS] -room14=ssh://cart14: a cart name is")));
    EXPECT_TRUE(list.Problems[3].startsWith(S("[CARTS] room 15=")));
    EXPECT_TRUE(list.Problems[4].startsWith(S("[CARTS] room16:2=")));
    EXPECT_TRUE(list.Problems[5].contains(S("starts with \"-\"")))
        << list.Problems[5].toStdString();
}

TEST(CartLines, WithoutAUsableLineThereIsTheLocalCart) {
    const TCartEntry local{S("local"), TCartAddress{}, S("USB"), S("PLACES")};
    const TCartList none = ParseCartLines({});
    EXPECT_EQ(none.Carts, QList<TCartEntry>{local});
    EXPECT_TRUE(none.Problems.isEmpty());

    const TCartList refused = ParseCartLines({{S("room12"), S("ssh://")}});
    EXPECT_EQ(refused.Carts, QList<TCartEntry>{local});
    EXPECT_EQ(refused.Problems.size(), 1);

    // Remote carts alone: this PC has none of its own.
    const TCartList remote = ParseCartLines({{S("room12"), S("ssh://cart12")}});
    ASSERT_EQ(remote.Carts.size(), 1);
    EXPECT_FALSE(remote.Carts[0].Address.Local);
}

TEST(CartLines, ReadFromConfigIniWithEachCartsLayout) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString config = dir.filePath(S("Config.ini"));

    // Today's file: no [CARTS], one local cart on [USB] and [PLACES].
    WriteFile(config, "[SYSTEM]\nLANGUAGE=EN\n[USB]\nusb1=2\nusb2=3-1\n[PLACES]\n1-2.3.4.5=17\n");
    const TCartList today = ReadCarts(config);
    ASSERT_EQ(today.Carts.size(), 1);
    EXPECT_TRUE(today.Carts[0].Address.Local);
    const TCartLayout layout =
        TCartLayout::Read(config, today.Carts[0].UsbSection, today.Carts[0].PlacesSection);
    EXPECT_EQ(layout.RootPorts, (QStringList{S("2"), S("3-1")}));
    EXPECT_EQ(layout.Places, (QList<QPair<QString, int>>{{S("1-2.3.4.5"), 17}}));

    WriteFile(config, "[USB]\nusb1=2\n"
                      "[CARTS]\n"
                      "office = local\n"
                      "room12 = \"ssh://slate@cart12:2222\"\n"
                      "; a note\n"
                      "room13=ssh://cart13/5038\n"
                      "[usb ROOM12]\nusb1=1\nusb3=4-2\n"
                      "[PLACES room12]\n2-1.1=80\n1-9=3\n"
                      "[USB room13]\n");
    const TCartList carts = ReadCarts(config);
    ASSERT_EQ(carts.Carts.size(), 3) << carts.Problems.join(u'\n').toStdString();
    EXPECT_TRUE(carts.Problems.isEmpty());
    EXPECT_EQ(carts.Carts[1].Address, Remote("slate", "cart12", 2222));
    const TCartLayout office =
        TCartLayout::Read(config, carts.Carts[0].UsbSection, carts.Carts[0].PlacesSection);
    EXPECT_EQ(office.RootPorts, QStringList{S("2")});
    const TCartLayout room12 =
        TCartLayout::Read(config, carts.Carts[1].UsbSection, carts.Carts[1].PlacesSection);
    EXPECT_EQ(room12.RootPorts, (QStringList{S("1"), S("4-2")}));
    EXPECT_EQ(room12.RootPortKeys, (QStringList{S("usb1"), S("usb3")}));
    EXPECT_EQ(room12.Places, (QList<QPair<QString, int>>{{S("2-1.1"), 80}, {S("1-9"), 3}}));
    EXPECT_EQ(room12.PlacesSection, S("PLACES room12"));
    const TCartLayout room13 =
        TCartLayout::Read(config, carts.Carts[2].UsbSection, carts.Carts[2].PlacesSection);
    EXPECT_TRUE(room13.RootPorts.isEmpty());
    EXPECT_EQ(room13.PlaceCount(), 0);
}

} // namespace
