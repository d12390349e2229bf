// The system views the engine serves and the columns the T-SQL checker accepts are the same
// lists: a column the checker lets through but the engine lacks would fail only when run.
#include "engine/system_views.h"
#include "sql/checker.h"
#include "text/utf8.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace korvane::devserver {
namespace {

TEST(SystemViews, ServeEveryColumnTheCheckerAcceptsInItsOrder) {
    for (const tsql::Table table :
         {tsql::Table::SysDatabases, tsql::Table::Databases, tsql::Table::MasterFiles}) {
        const SystemView* view = systemView(table);
        ASSERT_NE(view, nullptr) << static_cast<int>(table);
        std::vector<std::string> served;
        for (const ViewColumn& c : view->columns) {
            served.push_back(text::toUtf8(c.name));
        }
        std::vector<std::string> checked;
        for (const std::u16string& name : tsql::tableColumns(table)) {
            checked.push_back(text::toUtf8(name));
        }
        EXPECT_EQ(served, checked) << static_cast<int>(table);
    }
    EXPECT_EQ(systemView(tsql::Table::None), nullptr);
}

} // namespace
} // namespace korvane::devserver
