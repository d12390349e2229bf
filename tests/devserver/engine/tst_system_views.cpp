// The system views and built-ins the engine serves and the names the T-SQL checker accepts
// are the same lists: a name the checker lets through but the engine lacks would fail (or
// quietly be NULL) only when run.
#include "engine/builtins.h"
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
         {tsql::Table::SysDatabases, tsql::Table::Databases, tsql::Table::MasterFiles,
          tsql::Table::ExecSessions, tsql::Table::HostInfo, tsql::Table::FileExists,
          tsql::Table::EnumerateFilesystem}) {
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

TEST(Builtins, ServeEveryFunctionAndVariableTheCheckerAccepts) {
    for (const std::u16string_view name : tsql::checkedFunctions()) {
        EXPECT_NE(builtinFunction(name), nullptr) << text::toUtf8(name);
    }
    for (const std::u16string_view name : tsql::checkedSystemVariables()) {
        EXPECT_NE(systemVariable(name), nullptr) << text::toUtf8(name);
    }
}

} // namespace
} // namespace korvane::devserver
