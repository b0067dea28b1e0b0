#include "common/TavFunction.h"

#include <gtest/gtest.h>

TEST(ToolRunner, MissingToolGivesEmptyText) {
    EXPECT_EQ(RunAndCapture({QStringLiteral("/nonexistent/tool")}), QString());
}

TEST(ToolRunner, CapturesOutput) {
    EXPECT_EQ(RunAndCapture({QStringLiteral("/bin/echo"), QStringLiteral("a b")}),
              QStringLiteral("a b\n"));
}
