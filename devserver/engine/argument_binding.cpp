// Placing a call's arguments on the procedure's parameters.
#include "engine/argument_binding.h"

#include "sql/lexer.h"

#include <algorithm>

namespace korvane::devserver {

using tsql::Msg;
using tsql::toLowerAscii;

ArgumentBinder::ArgumentBinder(std::vector<std::u16string> parameters, std::u16string procName, int nameLine,
                               int procLine, bool refuseTwice)
    : parameters_(std::move(parameters)), procName_(std::move(procName)), nameLine_(nameLine),
      procLine_(procLine), refuseTwice_(refuseTwice), supplied_(parameters_.size(), false) {
    for (std::u16string& p : parameters_) {
        p = toLowerAscii(p);
    }
}

std::variant<size_t, ServerMessage> ArgumentBinder::place(size_t position, size_t ordinal,
                                                          std::u16string_view name, bool isDefault) {
    size_t index = 0;
    if (name.empty()) {
        if (named_) {
            return makeMessage(Msg::NamedParameterExpected, {ordinal}, nameLine_);
        }
        if (position >= parameters_.size()) {
            return makeMessage(Msg::TooManyArguments, {procName_}, procLine_, procName_);
        }
        index = position;
    } else {
        named_ = true;
        const auto it = std::find(parameters_.begin(), parameters_.end(), toLowerAscii(name));
        if (it == parameters_.end()) {
            return makeMessage(Msg::NotAParameter, {name, procName_}, procLine_, procName_);
        }
        index = static_cast<size_t>(it - parameters_.begin());
        if (refuseTwice_ && supplied_[index]) {
            return makeMessage(Msg::ParameterSuppliedTwice, {name}, procLine_, procName_);
        }
    }
    if (!isDefault) {
        supplied_[index] = true;
    }
    return index;
}

} // namespace korvane::devserver
