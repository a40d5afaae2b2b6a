// The OLE string layer: layout, lengths, null handling and the live count.
#include <cstring>

#include <gtest/gtest.h>

#include "host/ole/bstr.h"

namespace {

TEST(Bstr, HasTheOleLayout)
{
    // The count is for the whole process, so the tests compare it with its value at the start
    // instead of with zero.
    const long long live = hostfw::bstrLiveCount();
    const char16_t text[] = u"añb\0c"; // an inner null counts as a unit
    BSTR b = SysAllocStringLen(text, 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(hostfw::bstrLiveCount(), live + 1);
    uint32_t prefix = 0;
    // The four bytes before the text hold its length in bytes, without the terminator: 5 units x 2
    // = 10. memcpy reads them without casting to a uint32_t pointer.
    std::memcpy(&prefix, reinterpret_cast<const char*>(b) - 4, 4);
    EXPECT_EQ(prefix, 10u);
    EXPECT_EQ(SysStringByteLen(b), 10u);
    EXPECT_EQ(SysStringLen(b), 5u);
    EXPECT_EQ(b[5], u'\0');
    EXPECT_EQ(hostfw::fromBstr(b), QString::fromUtf16(text, 5));
    SysFreeString(b);
    EXPECT_EQ(hostfw::bstrLiveCount(), live);
}

TEST(Bstr, AllocatesFromTextNullsAndNothing)
{
    const long long live = hostfw::bstrLiveCount();
    // A null source gives a null string, while the empty literal below gives a real allocation of
    // length 0 that has to be freed.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(hostfw::fromBstr(nullptr), QString());
    SysFreeString(nullptr);

    BSTR zeros = SysAllocStringLen(nullptr, 3);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(SysStringLen(zeros), 3u);
    EXPECT_EQ(zeros[0], u'\0');

    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);

    BSTR word = SysAllocString(u"Desembolsos");
    EXPECT_EQ(SysStringLen(word), 11u);

    // 0x80000000 units x 2 bytes is 2 to the power 32, one more than the prefix can hold.
    EXPECT_EQ(SysAllocStringLen(u"x", 0x80000000u), nullptr); // past the 32-bit byte count

    SysFreeString(zeros);
    SysFreeString(empty);
    SysFreeString(word);
    EXPECT_EQ(hostfw::bstrLiveCount(), live);
}

TEST(Bstr, OwnerFreesOnceAndMoves)
{
    const long long live = hostfw::bstrLiveCount();
    {
        hostfw::BStr a(QStringLiteral("uno"));
        hostfw::BStr b = std::move(a);
        EXPECT_EQ(a.get(), nullptr);
        EXPECT_EQ(b.text(), QStringLiteral("uno"));
        EXPECT_EQ(hostfw::bstrLiveCount(), live + 1);
        // release() gives up the pointer without freeing it and adopt() takes that same pointer
        // without copying, so c is the one owner left to free it.
        BSTR raw = b.release();
        hostfw::BStr c = hostfw::BStr::adopt(raw);
        EXPECT_EQ(c.get(), raw);
    }
    EXPECT_EQ(hostfw::bstrLiveCount(), live);
}

} // namespace
