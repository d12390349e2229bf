// The @@ variables, the built-in functions and the server and database properties as tables.
#include "engine/builtins.h"

#include "engine/server_facts.h"
#include "engine/server_files.h"
#include "sql/collation.h"
#include "sql/lexer.h"

#include <algorithm>

namespace korvane::devserver {

namespace {

using T = SqlType;

// The entry of a table by its lower-case name, the name given in any case.
template <typename Entry>
const Entry* findEntry(const std::vector<Entry>& entries, std::u16string_view name) {
    const std::u16string lower = tsql::toLowerAscii(name);
    const auto it =
        std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == lower; });
    return it == entries.end() ? nullptr : &*it;
}

// --- SERVERPROPERTY -------------------------------------------------------------------------

struct ServerProperty {
    std::u16string_view name; // lower case
    SqlType base;             // the type inside the sql_variant
    std::function<Value(const BuiltinContext&)> value;
};

// "HOST\INSTANCE" or "HOST" (the default instance).
std::u16string_view machineOf(const EngineOptions& o) {
    return std::u16string_view(o.serverName).substr(0, o.serverName.find(u'\\'));
}
Value instanceOf(const BuiltinContext& c) {
    const EngineOptions& o = c.options;
    const auto slash = o.serverName.find(u'\\');
    if (slash == std::u16string::npos) {
        return std::nullopt; // the default instance
    }
    return o.serverName.substr(slash + 1);
}

std::function<Value(const BuiltinContext&)> is(const char16_t* text) {
    return [text](const BuiltinContext&) -> Value { return std::u16string(text); };
}

const std::vector<ServerProperty>& serverProperties() {
    static const std::vector<ServerProperty> properties = {
        {u"productversion", T::NVarChar, is(kProductVersion)},
        {u"productlevel", T::NVarChar, is(kProductLevel)},
        {u"edition", T::NVarChar, is(kEdition)},
        {u"engineedition", T::Int, is(u"3")},
        {u"machinename", T::NVarChar,
         [](const BuiltinContext& c) -> Value { return std::u16string(machineOf(c.options)); }},
        {u"servername", T::NVarChar, [](const BuiltinContext& c) -> Value { return c.options.serverName; }},
        {u"instancename", T::NVarChar, instanceOf},
        {u"isintegratedsecurityonly", T::Int, is(u"0")},
        {u"collation", T::NVarChar, is(kCollationName)},
        {u"productmajorversion", T::NVarChar, is(u"16")},
        {u"productminorversion", T::NVarChar, is(u"0")},
        {u"productbuild", T::NVarChar, is(u"1000")},
        {u"isclustered", T::Int, is(u"0")},
        {u"isfulltextinstalled", T::Int, is(u"0")},
        {u"ishadrenabled", T::Int, is(u"0")},
        // Where new databases' files go: the data directory, as clients see it (a mapped
        // Windows drive's path), ending in a separator as SQL Server's does. The log folder
        // is the same one.
        {u"instancedefaultdatapath", T::NVarChar,
         [](const BuiltinContext& c) -> Value { return defaultDataPath(c.catalog); }},
        {u"instancedefaultlogpath", T::NVarChar,
         [](const BuiltinContext& c) -> Value { return defaultDataPath(c.catalog); }},
    };
    return properties;
}

// nullptr for an unknown property, which is NULL.
const ServerProperty* serverProperty(std::u16string_view name) {
    return findEntry(serverProperties(), name);
}

// --- DATABASEPROPERTYEX ---------------------------------------------------------------------

struct DatabaseProperty {
    std::u16string_view name; // lower case
    std::function<Value(const Catalog&, const DatabaseInfo&)> value;
};

const std::vector<DatabaseProperty>& databaseProperties() {
    static const std::vector<DatabaseProperty> properties = {
        {u"status", [](const Catalog&, const DatabaseInfo&) -> Value { return u"ONLINE"; }},
        {u"collation", [](const Catalog&, const DatabaseInfo&) -> Value { return kCollationName; }},
        {u"updateability", [](const Catalog&, const DatabaseInfo&) -> Value { return u"READ_WRITE"; }},
        {u"useraccess",
         [](const Catalog& catalog, const DatabaseInfo& db) -> Value {
             return catalog.isSingleUser(db.name) ? u"SINGLE_USER" : u"MULTI_USER";
         }},
        {u"recovery",
         [](const Catalog&, const DatabaseInfo& db) -> Value {
             return simpleRecovery(db) ? u"SIMPLE" : u"FULL";
         }},
    };
    return properties;
}

// --- @@ variables ---------------------------------------------------------------------------

std::u16string serviceName(const EngineOptions& o) {
    const auto slash = o.serverName.find(u'\\');
    return slash == std::u16string::npos ? std::u16string(u"MSSQLSERVER") : o.serverName.substr(slash + 1);
}

const std::vector<SystemVariable>& systemVariables() {
    using C = const BuiltinContext&;
    static const std::vector<SystemVariable> variables = {
        {u"@@version", nvarchar(300, false),
         [](C c) -> Value { return c.options.version.empty() ? versionText(c.catalog) : c.options.version; }},
        {u"@@servername", nvarchar(128, true), [](C c) -> Value { return c.options.serverName; }},
        {u"@@servicename", nvarchar(128, true), [](C c) -> Value { return serviceName(c.options); }},
        {u"@@spid", typed(T::SmallInt, false), [](C c) -> Value { return number(c.session.spid); }},
        {u"@@language", nvarchar(128, true), [](C c) -> Value { return c.session.language; }},
        {u"@@langid", typed(T::SmallInt, false), [](C) -> Value { return u"0"; }},
        {u"@@trancount", typed(T::Int, false), [](C c) -> Value { return number(c.session.tranCount); }},
        {u"@@max_precision", typed(T::TinyInt, false), [](C) -> Value { return u"38"; }},
        {u"@@microsoftversion", typed(T::Int, false), [](C) -> Value { return number(kMicrosoftVersion); }},
        {u"@@options", typed(T::Int, false), [](C c) -> Value { return number(c.session.options); }},
        {u"@@datefirst", typed(T::TinyInt, false), [](C c) -> Value { return number(c.session.dateFirst); }},
        {u"@@lock_timeout", typed(T::Int, false), [](C c) -> Value { return number(c.session.lockTimeout); }},
        {u"@@textsize", typed(T::Int, false), [](C c) -> Value { return number(c.session.textSize); }},
        {u"@@rowcount", typed(T::Int, false),
         [](C c) -> Value { return number(std::min<int64_t>(c.session.lastRowCount, INT32_MAX)); }},
        {u"@@error", typed(T::Int, false), [](C c) -> Value { return number(c.session.lastError); }},
        // Nothing here inserts rows.
        {u"@@identity", typed(T::Numeric, true), [](C) -> Value { return std::nullopt; }},
    };
    return variables;
}

// --- Functions ------------------------------------------------------------------------------

std::optional<int64_t> databaseIdOf(const Catalog& catalog, std::u16string_view name) {
    const auto all = catalog.databases();
    for (size_t i = 0; i < all.size(); ++i) {
        if (tsql::namesEqual(all[i].name, name)) {
            return static_cast<int64_t>(i + 1);
        }
    }
    return std::nullopt;
}

ColumnInfo name128(const std::vector<tsql::Expr>&) {
    return nvarchar(128, true);
}

const std::vector<BuiltinFunction>& functions() {
    using C = const BuiltinContext&;
    using A = const std::vector<Value>&;
    static const std::vector<BuiltinFunction> defs = {
        {u"db_name", name128,
         [](C c, A args) -> Value {
             if (args.empty())
                 return c.session.database;
             const auto id = args[0] ? parseInteger(*args[0]) : std::nullopt;
             const auto all = c.catalog.databases();
             if (!id || *id < 1 || *id > static_cast<int64_t>(all.size()))
                 return std::nullopt;
             return all[static_cast<size_t>(*id - 1)].name;
         }},
        {u"db_id", [](const std::vector<tsql::Expr>&) { return typed(T::SmallInt, true); },
         [](C c, A args) -> Value {
             if (!args.empty() && !args[0])
                 return std::nullopt;
             const auto id = databaseIdOf(c.catalog, args.empty() ? std::u16string_view(c.session.database)
                                                                  : std::u16string_view(*args[0]));
             return id ? Value(number(*id)) : std::nullopt;
         }},
        {u"suser_sname", name128,
         [](C c, A args) -> Value { return args.empty() ? Value(c.session.login) : std::nullopt; }},
        {u"suser_name", name128,
         [](C c, A args) -> Value { return args.empty() ? Value(c.session.login) : std::nullopt; }},
        // Every login here may attach and detach, as sysadmin does: it is dbo everywhere.
        {u"user_name", name128,
         [](C, A args) -> Value {
             return args.empty() || (args[0] && args[0] == u"1") ? Value(u"dbo") : std::nullopt;
         }},
        {u"serverproperty",
         [](const std::vector<tsql::Expr>& args) {
             // A literal names the property when the batch compiles; a variable's is not known yet.
             const ServerProperty* p = !args.empty() && args[0].kind != tsql::Expr::Kind::Variable
                                           ? serverProperty(args[0].text)
                                           : nullptr;
             return variantOf(p ? p->base : T::NVarChar);
         },
         [](C c, A args) -> Value {
             const ServerProperty* p = args[0] ? serverProperty(*args[0]) : nullptr;
             return p ? p->value(c) : std::nullopt;
         }},
        // Every login here is dbo in every database: 1 for a database that exists, else NULL.
        {u"has_dbaccess", [](const std::vector<tsql::Expr>&) { return typed(T::Int, true); },
         [](C c, A args) -> Value {
             if (!args[0] || !c.catalog.find(*args[0]))
                 return std::nullopt;
             return u"1";
         }},
        // HAS_PERMS_BY_NAME(securable, class, permission [, sub-securable, sub-class]). The
        // subset: server permissions (NULL securable and class, or class 'SERVER'), where
        // CREATE ANY DATABASE (and CREATE DATABASE) is refused to a login the server was told
        // may not create databases, VIEW SERVER STATE to a login without server rights, and
        // every other permission is granted (every login is sysadmin otherwise); a database
        // (class 'DATABASE'): 1 when it exists, NULL when it does not. Other classes: NULL.
        {u"has_perms_by_name", [](const std::vector<tsql::Expr>&) { return typed(T::Int, true); },
         [](C c, A args) -> Value {
             if (!args[2])
                 return std::nullopt;
             const std::u16string securableClass = args[1] ? tsql::toLowerAscii(*args[1]) : u"";
             const std::u16string permission = tsql::toLowerAscii(*args[2]);
             if (!args[1] || securableClass == u"server") {
                 if (permission == u"create any database" || permission == u"create database")
                     return std::u16string(c.catalog.mayCreateDatabases(c.session.login) ? u"1" : u"0");
                 if (permission == u"view server state")
                     return std::u16string(c.session.serverRights ? u"1" : u"0");
                 return std::u16string(u"1");
             }
             if (securableClass == u"database") {
                 if (!args[0] || !c.catalog.find(*args[0]))
                     return std::nullopt;
                 return std::u16string(u"1");
             }
             return std::nullopt;
         }},
        {u"databasepropertyex", [](const std::vector<tsql::Expr>&) { return variantOf(T::NVarChar); },
         [](C c, A args) -> Value {
             if (!args[0] || !args[1])
                 return std::nullopt;
             const auto db = c.catalog.find(*args[0]);
             if (!db)
                 return std::nullopt;
             const DatabaseProperty* property = findEntry(databaseProperties(), *args[1]);
             return property ? property->value(c.catalog, *db) : std::nullopt;
         }},
    };
    return defs;
}

} // namespace

const SystemVariable* systemVariable(std::u16string_view name) {
    return findEntry(systemVariables(), name);
}

const BuiltinFunction* builtinFunction(std::u16string_view name) {
    return findEntry(functions(), name);
}

} // namespace korvane::devserver
