// The table of the SQL Server messages the devserver sends, and their formatting.
#include "sql/messages.h"

#include <array>
#include <charconv>
#include <iterator>

namespace korvane::tsql {

namespace {

using enum Msg;

// Number, severity and state are SQL Server's where known; where they are a guess the
// comment says so.
constexpr MessageDef kMessages[] = {
    {IncorrectSyntaxNear, 102, 15, 1, u"Incorrect syntax near '%1'."},
    {IncorrectSyntaxNearKeyword, 156, 15, 1, u"Incorrect syntax near the keyword '%1'."},
    {UnclosedQuotationMark, 105, 15, 1, u"Unclosed quotation mark after the character string '%1'."},
    {MissingEndCommentMark, 113, 15, 1, u"Missing end comment mark '*/'."},
    {IdentifierTooLong, 103, 15, 4,
     u"The identifier that starts with '%1' is too long. Maximum length is 128."},
    // Too deep a batch: SQL Server refuses it whole rather than running out of stack.
    {NestedTooDeeply, 191, 15, 1,
     u"Some part of your SQL statement is nested too deeply. Rewrite the query or break it up into smaller "
     u"queries."},
    {UnknownSetOption, 195, 15, 1, u"'%1' is not a recognized SET option."},
    {UnknownFunction, 195, 15, 10, u"'%1' is not a recognized built-in function name."},
    {FunctionArgumentCount, 174, 15, 1, u"The %1 function requires %2 argument(s)."},
    {FunctionArgumentRange, 189, 15, 1, u"The %1 function requires %2 to %3 arguments."},
    {UndeclaredVariable, 137, 15, 2, u"Must declare the scalar variable \"%1\"."},
    {VariableAlreadyDeclared, 134, 15, 1,
     u"The variable name '%1' has already been declared. Variable names must be unique within a query "
     u"batch or stored procedure."},
    {InvalidColumnName, 207, 16, 1, u"Invalid column name '%1'."},
    {NoTableToSelectFrom, 263, 16, 1, u"Must specify table to select from."},
    {OrderByPositionOutOfRange, 108, 15, 1,
     u"The ORDER BY position number %1 is out of range of the number of items in the select list."},

    {InvalidObjectName, 208, 16, 1, u"Invalid object name '%1'."},
    {ProcedureNotFound, 2812, 16, 62, u"Could not find stored procedure '%1'."},
    {DatabaseDoesNotExist, 911, 16, 1,
     u"Database '%1' does not exist. Make sure that the name is entered correctly."},
    // A guess at the number and wording for a DATEFIRST outside 1..7.
    {DateFirstOutOfRange, 1005, 15, 1, u"Line 1: Invalid parameter 1 specified for datefirst."},
    // Number and text a guess.
    {LanguageNotSupported, 2732, 16, 1, u"Error number 2732: The language '%1' is not supported."},
    {LanguageChanged, 5703, 10, 1, u"Changed language setting to %1."},
    // After USE: an INFO (severity 0) beside the database ENVCHANGE.
    {DatabaseContextChanged, 5701, 0, 1, u"Changed database context to '%1'."},
    {CommitWithoutBegin, 3902, 16, 1,
     u"The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."},
    {RollbackWithoutBegin, 3903, 16, 1,
     u"The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."},
    {NoSuchSavepoint, 6401, 16, 1,
     u"Cannot roll back %1. No transaction or savepoint of that name was found."},
    {SaveWithoutTransaction, 628, 16, 0,
     u"Cannot issue SAVE TRANSACTION when there is no active transaction."},

    {OperandTypeClash, 206, 16, 2, u"Operand type clash: %1 is incompatible with %2"},
    {ConversionFailed, 245, 16, 1, u"Conversion failed when converting the %1 value '%2' to data type %3."},
    {DateConversionFailed, 241, 16, 1,
     u"Conversion failed when converting date and/or time from character string."},
    {ArithmeticOverflow, 220, 16, 2, u"Arithmetic overflow error for data type %1, value = %2."},
    // The conversions of parameters and values; numbers, severity and text as SQL Server gives
    // them, the states are guesses.
    {ImplicitConversionNotAllowed, 257, 16, 3,
     u"Implicit conversion from data type %1 to %2 is not allowed. Use the CONVERT function to run this "
     u"query."},
    {ErrorConvertingDataType, 8114, 16, 5, u"Error converting data type %1 to %2."},
    {ArithmeticOverflowConverting, 8115, 16, 2, u"Arithmetic overflow error converting %1 to data type %2."},
    {OutOfRangeConversion, 242, 16, 3,
     u"The conversion of a %1 data type to a %2 data type resulted in an out-of-range value."},
    {GuidConversionFailed, 8169, 16, 2,
     u"Conversion failed when converting from a character string to uniqueidentifier."},
    {MoneySyntax, 293, 16, 1, u"Cannot convert a char value to money. The char value has incorrect syntax."},
    {UnknownDataType, 2715, 16, 3, u"Column, parameter, or variable #%1: Cannot find data type %2."},
    {NamedParameterExpected, 119, 15, 1,
     u"Must pass parameter number %1 and subsequent parameters as '@name = value'. After the form '@name = "
     u"value' has been used, all subsequent parameters must be passed in the form '@name = value'."},
    {TooManyArguments, 8144, 16, 2, u"Procedure or function %1 has too many arguments specified."},
    {NotAParameter, 8145, 16, 2, u"%1 is not a parameter for procedure %2."},
    {ParameterSuppliedTwice, 8143, 16, 1, u"Parameter '%1' was supplied multiple times."},
    {ParameterNotSupplied, 201, 16, 4,
     u"Procedure or function '%1' expects parameter '%2', which was not supplied."},
    // sp_executesql and sp_prepare take their statement and parameter list as Unicode text only.
    {ParameterNotText, 214, 16, 2, u"Procedure expects parameter '%1' of type 'ntext/nchar/nvarchar'."},
    {ParameterizedQueryMissingParameter, 8178, 16, 1,
     u"The parameterized query '(%1)%2' expects the parameter '%3', which was not supplied."},
    {PreparedStatementNotFound, 8179, 16, 4, u"Could not find prepared statement with handle %1."},

    // CREATE DATABASE (which sp_attach_db runs) inside a user transaction; %1 is the
    // statement. For the detach (ALTER DATABASE) the number and wording are a guess.
    {NotInUserTransaction, 226, 16, 6, u"%1 statement not allowed within multi-statement transaction."},
    {EmptyName, 1038, 15, 4,
     u"An object or column name is missing or empty. For SELECT INTO statements, verify each column has a "
     u"name. For other statements, look for empty alias names. Aliases defined as \"\" or [] are not "
     u"allowed. Change the alias to a valid name."},
    // The states of the attach and detach errors raised through the procedures are a guess:
    // 1801 state 3 is what CREATE DATABASE is seen to give; SQL Server's own for the others
    // are unknown. 1832's severity as a client sees it is unknown too; 16 like the rest.
    {DatabaseAlreadyExists, 1801, 16, 3, u"Database '%1' already exists. Choose a different database name."},
    // %2 is the operating system's error number, %3 its text.
    {CannotOpenPhysicalFile, 5120, 16, 101,
     u"Unable to open the physical file \"%1\". Operating system error %2: \"%3\"."},
    {CannotAttachFile, 1832, 16, 1, u"Cannot attach the file '%1' as database '%2'."},
    {NotPrimaryFile, 5171, 16, 1, u"%1 is not a primary database file."},
    {FilesDoNotMatch, 5173, 16, 1,
     u"One or more files do not match the primary file of the database. If you are attempting to attach a "
     u"database, retry the operation with the correct files. If this is an existing database, the file may "
     u"be corrupted and should be restored from a backup."},
    {CannotOpenNewDatabase, 1813, 16, 2, u"Could not open new database '%1'. CREATE DATABASE is aborted."},
    // INFO: the remembered log is missing and a new one is built.
    {FileActivationFailure, 5111, 10, 1,
     u"File activation failure. The physical file name \"%1\" may be incorrect."},
    {CannotCreateFile, 5123, 16, 1,
     u"CREATE FILE encountered operating system error %1 while attempting to open or create the physical "
     u"file '%2'."},
    {NewLogFileCreated, 5182, 10, 1, u"New log file '%1' was created."},
    {DetachUnknownDatabase, 15010, 16, 1,
     u"The database '%1' does not exist. Supply a valid database name. To see available databases, use "
     u"sys.databases."},
    {SystemDatabaseDetach, 7940, 16, 1,
     u"System databases master, model, msdb, and tempdb cannot be detached."},
    {DatabaseInUse, 3703, 16, 2, u"Cannot detach the database '%1' because it is currently in use."},

    // USE (or a login's initial catalog) of a single-user database another session is in.
    {SingleUserInUse, 924, 14, 1, u"Database '%1' is already open and can only have one user at a time."},
    // ALTER DATABASE of a name that does not exist; SQL Server follows it with 5069 (the
    // states of both a guess).
    {AlterDatabaseDenied, 5011, 14, 5,
     u"User does not have permission to alter database '%1', the database does not exist, or the database "
     u"is not in a state that allows access checks."},
    {AlterDatabaseFailed, 5069, 16, 1, u"ALTER DATABASE statement failed."},
    // SINGLE_USER on a system database: the number and state are a guess for master, model,
    // msdb and tempdb alike (SQL Server allows it for some of them under -m only).
    {OptionNotForDatabase, 5058, 16, 1, u"Option '%1' cannot be set in database '%2'."},
    // SINGLE_USER without a termination clause while others use the database: SQL Server
    // waits for them; the stand-in answers at once as WITH NO_WAIT does (state a guess).
    {DatabaseStateInUse, 5070, 16, 2,
     u"Database state cannot be changed while other users are using the database '%1'"},
    // INFO after ROLLBACK IMMEDIATE ended other sessions.
    {NonqualifiedRolledBack, 5060, 10, 1,
     u"Nonqualified transactions are being rolled back. Estimated rollback completion: 100%."},
    {KillOwnProcess, 6104, 16, 1, u"Cannot use KILL to kill your own process."},
    {KillNotActive, 6106, 16, 2, u"Process ID %1 is not an active process ID."},
    // Ids below 51 are the server's own tasks.
    {KillSystemProcess, 6107, 14, 1, u"Only user processes can be killed."},
    // Every DBCC command ends with this INFO unless WITH NO_INFOMSGS.
    {DbccCompleted, 2528, 10, 1,
     u"DBCC execution completed. If DBCC printed error messages, contact your system administrator."},
    // CHECKPRIMARYFILE's option outside 0..3: the number and wording are a guess.
    {DbccBadOption, 2560, 16, 9, u"Parameter %1 is incorrect for this DBCC statement."},
    {DbccUnknown, 2526, 16, 3,
     u"Incorrect DBCC statement. Check the documentation for the correct DBCC syntax and options."},
    // A permission denied on an object of the resource database: EXECUTE on the extended
    // procedures for a login that is not sysadmin, SELECT on a catalog view a login was denied
    // (DENY SELECT ON sys.sysdatabases). SQL Server's own text takes the permission as its
    // first argument; state 5 is the one seen for both.
    {PermissionDenied, 229, 14, 5,
     u"The %1 permission was denied on the object '%2', database 'mssqlsystemresource', schema '%3'."},
    // The dm_os functions without VIEW SERVER STATE; 297 follows.
    {ServerStatePermissionDenied, 300, 14, 1,
     u"VIEW SERVER STATE permission was denied on object 'server', database 'master'."},
    {NoPermission, 297, 16, 1, u"The user does not have permission to perform this action."},
    // Attaching without the right to create databases; the database named is master, where
    // CREATE DATABASE runs whatever the session's own database.
    {CreateDatabasePermissionDenied, 262, 14, 1, u"CREATE DATABASE permission denied in database '%1'."},

    // The two INFO messages of a successful login, sent with class 0 as a real server sends
    // them; state 2 of 5701 is the login's (USE sends state 1).
    {DatabaseContextAtLogin, 5701, 0, 2, u"Changed database context to '%1'."},
    {LanguageAtLogin, 5703, 0, 1, u"Changed language setting to %1."},
    // Clients always see state 1, so the reason a login failed stays hidden.
    {LoginFailed, 18456, 14, 1, u"Login failed for user '%1'."},
    {UntrustedDomain, 18452, 14, 1,
     u"Login failed. The login is from an untrusted domain and cannot be used with Windows authentication."},
    // Severity 11: the initial catalog of a login does not exist (18456 follows it).
    {LoginDatabaseUnavailable, 4060, 11, 1,
     u"Cannot open database \"%1\" requested by the login. The login failed."},
    // A request the codec read but cannot serve; SQL Server's answer to one it cannot read
    // is a guess.
    {ProtocolStreamIncorrect, 4002, 16, 1,
     u"The incoming tabular data stream (TDS) protocol stream is incorrect. The stream ended unexpectedly."},
    // %1 the parameter's ordinal, %2 its name, %3 the type byte in hexadecimal.
    {UnknownRpcParameterType, 8009, 16, 1,
     u"The incoming tabular data stream (TDS) remote procedure call (RPC) protocol stream is incorrect. "
     u"Parameter %1 (\"%2\"): Data type 0x%3 is unknown."},
    // Bulk load data without the INSERT BULK that announces it; SQL Server's number for it
    // is a guess.
    {BulkLoadUnannounced, 4804, 16, 1,
     u"While reading current row from host, a premature end-of-message was encountered--an incoming data "
     u"stream was interrupted when the server expected to see more data. The host program may have "
     u"terminated. Ensure that you are using a supported client application programming interface (API)."},
    // There is no MS DTC beside this server; the number and text SQL Server gives when its
    // DTC service is unavailable (a guess for the request types it could not serve).
    {DtcUnavailable, 8501, 16, 3, u"MSDTC on server '%1' is unavailable."},
    // The transaction the client names has ended; %1 is its descriptor in hexadecimal.
    {TransactionNotResumable, 3971, 16, 1, u"The server failed to resume the transaction. Desc:%1."},

    // The number of a message SQL Server does not define (50000, as RAISERROR with text).
    {InternalError, 50000, 16, 1, u"devserver internal error: %1"},
};

constexpr bool inOrderOfMsg() {
    for (size_t i = 0; i < std::size(kMessages); ++i) {
        if (static_cast<size_t>(kMessages[i].id) != i) {
            return false;
        }
    }
    return static_cast<size_t>(InternalError) + 1 == std::size(kMessages);
}
static_assert(inOrderOfMsg(), "one entry per Msg, in the order of Msg");

} // namespace

std::span<const MessageDef> messageTable() {
    return kMessages;
}

const MessageDef& messageDef(Msg id) {
    return kMessages[static_cast<size_t>(id)];
}

void MessageArg::appendTo(std::u16string& out) const {
    if (!isNumber_) {
        out.append(text_);
        return;
    }
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number_).ptr;
    for (const char* c = digits.data(); c != end; ++c) {
        out.push_back(static_cast<char16_t>(*c));
    }
}

std::u16string formatMessage(std::u16string_view text, MessageArgs args) {
    size_t size = text.size();
    for (const MessageArg& a : args) {
        size += a.sizeHint();
    }
    std::u16string out;
    out.reserve(size);
    size_t i = 0;
    while (i < text.size()) {
        const char16_t c = text[i];
        if (c == u'%' && i + 1 < text.size() && text[i + 1] >= u'1' && text[i + 1] <= u'9') {
            const auto index = static_cast<size_t>(text[i + 1] - u'1');
            if (index < args.size()) {
                std::data(args)[index].appendTo(out);
                i += 2;
                continue;
            }
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

SqlError sqlError(Msg id, MessageArgs args, int line) {
    const MessageDef& def = messageDef(id);
    return {def.number, def.severity, def.state, formatMessage(def.text, args), line};
}

} // namespace korvane::tsql
