// The statements about a database's files: DBCC CHECKPRIMARYFILE and CREATE DATABASE ... FOR
// ATTACH.
#include "engine/statements.h"

namespace korvane::devserver {

using tsql::Msg;

void StatementRunner::runDbcc(const tsql::DbccStmt&, int) {}
void StatementRunner::runCreateDatabase(const tsql::CreateDatabaseStmt&, int) {}

} // namespace korvane::devserver
