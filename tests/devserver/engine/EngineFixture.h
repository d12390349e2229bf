// A fresh data directory and files directory per test, an engine over them, and a compact
// text form of a batch's response so expectations read like what a client sees.
#pragma once

#include "engine/catalog.h"
#include "engine/dbfile.h"
#include "engine/engine.h"
#include "text/utf8.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace korvane::devserver::testing {

inline std::string u8(const std::u16string& s) {
    return text::toUtf8(s);
}
inline std::u16string u16(const std::string& s) {
    return text::toUtf16(s);
}

// "E5120/16/101 L1 sp_attach_db: text", "I5182/10/1 ...", "rows name,FileName x5",
// "return 0", "return 1 error", "use Sales from master".
inline std::vector<std::string> describe(const BatchResponse& r) {
    std::vector<std::string> out;
    for (const ResponseItem& item : r.items) {
        if (const auto* m = std::get_if<ServerMessage>(&item)) {
            out.push_back((m->isError() ? "E" : "I") + std::to_string(m->number) + "/" +
                          std::to_string(m->severity) + "/" + std::to_string(m->state) + " L" +
                          std::to_string(m->line) + " " + u8(m->procName) + ": " + u8(m->text));
        } else if (const auto* rows = std::get_if<RowSet>(&item)) {
            std::string cols;
            for (const ColumnInfo& c : rows->columns) {
                cols += (cols.empty() ? "" : ",") + u8(c.name);
            }
            out.push_back("rows " + cols + " x" + std::to_string(rows->rows.size()));
        } else if (const auto* p = std::get_if<ProcFinished>(&item)) {
            out.push_back("return " + std::to_string(p->returnStatus) + (p->error ? " error" : ""));
        } else if (const auto* d = std::get_if<DatabaseChanged>(&item)) {
            out.push_back("use " + u8(d->newName) + " from " + u8(d->oldName));
        }
    }
    return out;
}

// The first row set as text; NULL shows as "NULL".
inline std::vector<std::vector<std::string>> rowsOf(const BatchResponse& r) {
    std::vector<std::vector<std::string>> out;
    for (const ResponseItem& item : r.items) {
        if (const auto* rows = std::get_if<RowSet>(&item)) {
            for (const auto& row : rows->rows) {
                std::vector<std::string> values;
                for (const auto& v : row) {
                    values.push_back(v ? u8(*v) : "NULL");
                }
                out.push_back(values);
            }
            return out;
        }
    }
    return out;
}

class EngineFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        root_ = std::filesystem::temp_directory_path() /
                ("korvane-engine-" + std::to_string(rd()) + std::to_string(rd()));
        dataDir_ = root_ / "data";
        filesDir_ = root_ / "files";
        std::filesystem::create_directories(filesDir_);
        startServer();
    }

    void TearDown() override {
        for (auto& s : sessions_) {
            engine_->closeSession(*s);
        }
        engine_.reset();
        catalog_.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    void startServer() {
        for (auto& s : sessions_) {
            engine_->closeSession(*s);
        }
        sessions_.clear();
        engine_.reset();
        catalog_.reset();
        catalog_ = std::make_unique<Catalog>(dataDir_);
        engine_ = std::make_unique<Engine>(*catalog_, EngineOptions{});
        main_ = &newSession();
    }

    SessionState& newSession() {
        auto s = std::make_unique<SessionState>();
        s->login = u"sa";
        s->database = u"master";
        s->spid = static_cast<uint16_t>(51 + sessions_.size());
        engine_->openSession(*s);
        sessions_.push_back(std::move(s));
        return *sessions_.back();
    }

    BatchResponse run(const std::u16string& sql) { return engine_->runBatch(*main_, sql); }
    BatchResponse run(SessionState& s, const std::u16string& sql) { return engine_->runBatch(s, sql); }
    std::vector<std::string> runText(const std::u16string& sql) { return describe(run(sql)); }

    std::u16string file(const std::string& name) const { return u16((filesDir_ / name).string()); }

    std::vector<std::vector<std::string>> list() {
        return rowsOf(run(u"select name,FileName from sysdatabases order by name"));
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& row : list()) {
            out.push_back(row[0]);
        }
        return out;
    }

    std::u16string attachBatch(const std::u16string& name, const std::u16string& data,
                               const std::u16string& log) {
        return u"If Not(exists(Select name from sysdatabases where name='" + name +
               u"')) EXEC sp_attach_db @dbname = '" + name + u"',@filename1 = '" + data +
               u"',@filename2 = '" + log + u"'";
    }
    std::u16string singleFileBatch(const std::u16string& name, const std::u16string& data) {
        return u"If Not(exists(Select name from sysdatabases where name='" + name +
               u"')) EXEC sp_attach_single_file_db @dbname = '" + name + u"',@physname = '" + data + u"'";
    }

    std::filesystem::path root_;
    std::filesystem::path dataDir_;
    std::filesystem::path filesDir_;
    std::unique_ptr<Catalog> catalog_;
    std::unique_ptr<Engine> engine_;
    std::vector<std::unique_ptr<SessionState>> sessions_;
    SessionState* main_ = nullptr;
};

} // namespace korvane::devserver::testing
