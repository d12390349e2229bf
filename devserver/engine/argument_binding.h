// Places the arguments of a procedure call on its parameters as SQL Server does, for the
// system procedures and the parameterized statements alike: positional arguments first, in
// order, then @name = value; DEFAULT leaves a parameter as if it were not supplied.
#pragma once

#include "engine/response.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvane::devserver {

class ArgumentBinder {
  public:
    // parameters: the parameter names ("@dbname", any case); procName names the procedure in
    // its messages; nameLine is the line of 119 (a positional argument after a named one),
    // procLine the line of the procedure's own errors (8144, 8145, 8143); refuseTwice: a
    // parameter named twice is 8143 (else the later argument wins).
    ArgumentBinder(std::vector<std::u16string> parameters, std::u16string procName, int nameLine,
                   int procLine, bool refuseTwice);

    // The parameter the argument binds to, or the error that ends the call. position: the
    // argument's place among the bound ones (0 first); ordinal: its number in the call, as
    // messages count it; name: empty for a positional argument.
    std::variant<size_t, ServerMessage> place(size_t position, size_t ordinal, std::u16string_view name,
                                              bool isDefault);

    // Whether an argument other than DEFAULT was placed on the parameter.
    bool supplied(size_t parameter) const { return supplied_[parameter]; }

  private:
    std::vector<std::u16string> parameters_; // lower case
    std::u16string procName_;
    int nameLine_;
    int procLine_;
    bool refuseTwice_;
    bool named_ = false;
    std::vector<bool> supplied_;
};

} // namespace korvane::devserver
