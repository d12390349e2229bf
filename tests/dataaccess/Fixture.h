// A devserver per test suite with two logins, and a connection ready to open against it.
#pragma once

#include "DevServerProcess.h"
#include "TierSkip.h"
#include "connection/ConnectionString.h"
#include "connection/DataAccess.h"

#include <gtest/gtest.h>
#include <memory>

namespace korvane::test {

// A password that needs the OLE DB quoting, the ODBC braces and the UTF-8 client charset.
inline const QString kPassword = QStringLiteral("p;}w{='\"d é€");

class DevServerSuite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!DevServerProcess::available())
            return;
        DevServerOptions options;
        options.logins = {{QStringLiteral("korvane"), kPassword}, {QStringLiteral("nopw"), std::nullopt}};
        options.logBatches = true;
        server_ = std::make_unique<DevServerProcess>(options);
        server_->start();
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        if (!server_)
            KORVANE_SKIP_TIER() << "this build has no korvane-devserver";
        if (!server_->running())
            server_->restart();
        connection.setConnectionTimeout(3);
        connection.setConnectionString(
            composeConnectionString(server_->dataSource(), QStringLiteral("korvane"), kPassword));
    }

    static DevServerProcess& server() { return *server_; }

    AdoConnection connection;
    static inline std::unique_ptr<DevServerProcess> server_;
};

} // namespace korvane::test
