// Every SQL Server message the devserver sends, written once: its number, severity, state
// and text, the text with %1, %2, ... where the arguments go. Call sites name the message
// and give only its arguments. The table lives beside the T-SQL subset because the parser
// raises some of these messages itself and sits below the engine and the sessions, which
// raise the rest.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace korvane::tsql {

// One entry of the table each. The same number in another state, or with another text, is
// another entry.
enum class Msg : uint8_t {
    // Found before a batch runs: syntax and compilation.
    IncorrectSyntaxNear,
    IncorrectSyntaxNearKeyword,
    UnclosedQuotationMark,
    MissingEndCommentMark,
    IdentifierTooLong,
    NestedTooDeeply,
    UnknownSetOption,
    UnknownFunction,
    FunctionArgumentCount,
    FunctionArgumentRange,
    UndeclaredVariable,
    VariableAlreadyDeclared,
    InvalidColumnName,
    NoTableToSelectFrom,
    OrderByPositionOutOfRange,
    // Statements.
    InvalidObjectName,
    ProcedureNotFound,
    DatabaseDoesNotExist,
    DateFirstOutOfRange,
    LanguageNotSupported,
    LanguageChanged,
    DatabaseContextChanged,
    CommitWithoutBegin,
    RollbackWithoutBegin,
    NoSuchSavepoint,
    SaveWithoutTransaction,
    // Values and parameters.
    OperandTypeClash,
    ConversionFailed,
    DateConversionFailed,
    ArithmeticOverflow,
    ImplicitConversionNotAllowed,
    ErrorConvertingDataType,
    ArithmeticOverflowConverting,
    OutOfRangeConversion,
    GuidConversionFailed,
    MoneySyntax,
    UnknownDataType,
    NamedParameterExpected,
    TooManyArguments,
    NotAParameter,
    ParameterSuppliedTwice,
    ParameterNotSupplied,
    ParameterNotText,
    ParameterizedQueryMissingParameter,
    PreparedStatementNotFound,
    // Attaching and detaching.
    NotInUserTransaction,
    EmptyName,
    DatabaseAlreadyExists,
    CannotOpenPhysicalFile,
    CannotAttachFile,
    NotPrimaryFile,
    FilesDoNotMatch,
    CannotOpenNewDatabase,
    FileActivationFailure,
    CannotCreateFile,
    NewLogFileCreated,
    DetachUnknownDatabase,
    SystemDatabaseDetach,
    DatabaseInUse,
    // Sessions: single-user databases, ALTER DATABASE, KILL.
    SingleUserInUse,
    AlterDatabaseDenied,
    AlterDatabaseFailed,
    OptionNotForDatabase,
    DatabaseStateInUse,
    NonqualifiedRolledBack,
    KillOwnProcess,
    KillNotActive,
    KillSystemProcess,
    // Databases of several files and the server's own files.
    DbccCompleted,
    DbccBadOption,
    DbccUnknown,
    PermissionDenied,
    ServerStatePermissionDenied,
    NoPermission,
    CreateDatabasePermissionDenied,
    // Logins, requests and transactions of the protocol.
    DatabaseContextAtLogin,
    LanguageAtLogin,
    LoginFailed,
    UntrustedDomain,
    LoginDatabaseUnavailable,
    ProtocolStreamIncorrect,
    UnknownRpcParameterType,
    BulkLoadUnannounced,
    DtcUnavailable,
    TransactionNotResumable,
    // A fault of the devserver itself.
    InternalError,
};

struct MessageDef {
    Msg id;
    int32_t number;
    uint8_t severity; // above 10 an ERROR token, otherwise INFO
    uint8_t state;
    std::u16string_view text; // %1 .. %9 stand for the arguments
};

// The whole table, in the order of Msg.
std::span<const MessageDef> messageTable();
const MessageDef& messageDef(Msg id);

// One argument of a message: text, or a whole number written in decimal. Holds a view, so
// it lives only as long as the call it is passed to.
class MessageArg {
  public:
    MessageArg(std::u16string_view text) : text_(text) {}
    MessageArg(const std::u16string& text) : text_(text) {}
    MessageArg(const char16_t* text) : text_(text) {}
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char16_t> && !std::same_as<T, char>) MessageArg(T n)
        : isNumber_(true), number_(static_cast<int64_t>(n)) {}

    void appendTo(std::u16string& out) const;
    size_t sizeHint() const { return isNumber_ ? 20 : text_.size(); }

  private:
    std::u16string_view text_;
    bool isNumber_ = false;
    int64_t number_ = 0;
};

using MessageArgs = std::initializer_list<MessageArg>;

// The template with %1 .. %9 replaced by args; a placeholder with no argument stays as it is.
std::u16string formatMessage(std::u16string_view text, MessageArgs args);

// An error of the parser, as the engine passes it on.
struct SqlError {
    int32_t number = 0;
    uint8_t severity = 16;
    uint8_t state = 1;
    std::u16string text;
    int line = 1;
};

SqlError sqlError(Msg id, MessageArgs args, int line);

} // namespace korvane::tsql
