// The name GoogleTest gives each row of a parameter table: the row's own label (a member
// `label`), so a failing row reads "Attach.…/quotesEverywhere" rather than a number.
#pragma once

#include <gtest/gtest.h>
#include <string>

namespace korvane::test {

struct RowLabel {
    template <typename Row> std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
        return std::string(row.param.label);
    }
};

} // namespace korvane::test
