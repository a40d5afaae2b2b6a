// The server-identity exports and the resizing exports without a loaded form, through the
// built library.
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "host/ole/bstr.h"
#include "host/ui/dialogs.h"
#include "plugin_library.h"

namespace {

using testplugin::plugin;

struct IdentityCase {
    const char* name;
    TGetServerText fresh;
    TGetServerTextW constant;
    QString expected; // empty: checked by pattern
};

TEST(IdentityExports, BothFormsGiveTheSameText)
{
    const auto& p = plugin();
    const IdentityCase cases[] = {
        {"GuidNet", p.getServerGuidNet, p.getServerGuidNetW,
         QStringLiteral("{03969A32-E845-49C4-A0A4-15845A6C4A7F}")},
        {"NameNet", p.getServerNameNet, p.getServerNameNetW, QStringLiteral("NBpDecomBD.NBpDecom")},
        {"PublicT", p.getServerPublicT, p.getServerPublicTW, QString()},
    };
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(c.name);
        const long long before = hostfw::bstrLiveCount();

        // The BSTR form: a fresh copy per call that the caller owns and frees.
        BSTR a = c.fresh();
        BSTR b = c.fresh();
        ASSERT_NE(a, nullptr);
        EXPECT_NE(a, b);
        EXPECT_EQ(hostfw::bstrLiveCount(), before + 2);
        const QString text = hostfw::fromBstr(a);
        EXPECT_EQ(text, hostfw::fromBstr(b));
        EXPECT_EQ(SysStringLen(a), uint32_t(text.size()));
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(text).hasMatch())
                << text.toStdString();
        } else {
            EXPECT_EQ(text, c.expected);
        }
        SysFreeString(a);
        SysFreeString(b);
        EXPECT_EQ(hostfw::bstrLiveCount(), before);

        // The W form: one constant, returned and stored through the argument every time.
        const char16_t* out1 = nullptr;
        const char16_t* out2 = nullptr;
        const char16_t* r1 = c.constant(&out1);
        const char16_t* r2 = c.constant(&out2);
        EXPECT_EQ(r1, r2);
        EXPECT_EQ(out1, r1);
        EXPECT_EQ(out2, r1);
        EXPECT_EQ(c.constant(nullptr), r1);
        EXPECT_EQ(QString::fromUtf16(r1), text);
    }
}

TEST(ResizingExports, DoNothingWithoutAForm)
{
    auto* scripted = new hostfw::ScriptedDialogs;
    auto previous = hostfw::installDialogs(std::unique_ptr<hostfw::Dialogs>(scripted));
    const auto& p = plugin();
    p.CambiarAltura(300);
    p.CambiarTamano(800, 600);
    p.CambiarTamanoW(u"800", u"600");
    p.CambiarTamanoW(u"no", nullptr); // not even converted: there is nothing to resize
    EXPECT_TRUE(scripted->records().empty());
    hostfw::installDialogs(std::move(previous));
}

} // namespace
