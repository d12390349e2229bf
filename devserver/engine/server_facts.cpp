// What this server says about its databases: creation dates, recovery models, file names.
#include "engine/server_facts.h"

#include "engine/values.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string_view>
#include <utility>

namespace korvane::devserver {

namespace {

bool isSystemName(const DatabaseInfo& db, std::u16string_view name) {
    return db.system && db.name == name;
}

std::u16string startTime() {
    static const std::u16string started = dateTimeText(std::chrono::system_clock::now());
    return started;
}

} // namespace

std::u16string versionText(const Catalog& catalog) {
    // The build date and the host lines are those SQL Server 2022 RTM (16.0.1000.6) prints;
    // the distribution matches sys.dm_os_host_info. The first line ends in a space before
    // its line break, as SQL Server's does, and so does the date's.
    const std::u16string host =
        catalog.windowsDrives().empty()
            ? u"Linux (Ubuntu 22.04.1 LTS) <X64>"
            : u"Windows Server 2022 Datacenter 10.0 <X64> (Build 20348: ) (Hypervisor)";
    return u"Microsoft SQL Server 2022 (" + std::u16string(kProductLevel) + u") - " + kProductVersion +
           u" (X64) \n\tOct  8 2022 05:58:25 \n\tCopyright (C) 2022 Microsoft Corporation\n\t" + kEdition +
           u" on " + host;
}

std::u16string createDate(const DatabaseInfo& db) {
    if (isSystemName(db, u"master") || isSystemName(db, u"model") || isSystemName(db, u"msdb")) {
        return kSystemCreateDate;
    }
    if (isSystemName(db, u"tempdb")) {
        return startTime(); // tempdb is created anew at every start
    }
    // The devserver keeps no attach time: the primary file's last change stands in.
    std::error_code ec;
    const auto changed = std::filesystem::last_write_time(db.dataFile, ec);
    if (ec) {
        return kSystemCreateDate;
    }
    return dateTimeText(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(changed)));
}

bool simpleRecovery(const DatabaseInfo& db) {
    return isSystemName(db, u"master") || isSystemName(db, u"tempdb") || isSystemName(db, u"msdb");
}

std::u16string logicalFileName(const DatabaseInfo& db, int file) {
    // System databases keep SQL Server's logical names; an attached database gets
    // NAME and NAME_log, the names CREATE DATABASE gives by default (a guess for attach).
    static const std::map<std::u16string, std::pair<std::u16string, std::u16string>> kSystem = {
        {u"master", {u"master", u"mastlog"}},
        {u"tempdb", {u"tempdev", u"templog"}},
        {u"model", {u"modeldev", u"modellog"}},
        {u"msdb", {u"MSDBData", u"MSDBLog"}},
    };
    if (db.system) {
        if (auto it = kSystem.find(db.name); it != kSystem.end()) {
            return file == 1 ? it->second.first : it->second.second;
        }
    }
    return file == 1 ? db.name : db.name + u"_log";
}

int64_t filePages(const std::filesystem::path& p) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(p, ec);
    return ec ? 1 : std::max<int64_t>(1, static_cast<int64_t>(bytes / 8192));
}

} // namespace korvane::devserver
