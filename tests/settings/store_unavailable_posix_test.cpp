// A store file that is not a settings database: taken as a store that cannot be opened, and
// never overwritten.
#include <gtest/gtest.h>

#include "manager/repman.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

using test_support::ReadFile;
using test_support::TempEnvironment;
using test_support::WriteFile;

TEST(StoreUnavailable, AFileThatIsNoDatabaseIsLeftAsItWas) {
    TempEnvironment env;
    const std::string content = "these are somebody else's notes, not a settings database\n";
    WriteFile(env.StoreFile(), content);
    {
        CRepMan manager;
        manager.SetIndexUpdate(5);
        CString path = "x";
        manager.GetIndexPath(path);
        EXPECT_EQ(path, "");
    }
    EXPECT_EQ(ReadFile(env.StoreFile()), content);
}

}  // namespace
}  // namespace repman
