/*
 * Checks that CaseTwins answers, in the order of the names, with a spelling that differs only in
 * letter case, or with an empty text.
 */
#include "store/AccountNames.h"

#include <gtest/gtest.h>

namespace {

TEST(CaseTwins, NamesEqualInCapitalsAreTwins) {
    struct Case {
        std::vector<std::u16string> names;
        std::vector<std::u16string> twins;
    };
    // With three spellings the earliest differing one wins: "ANN" and "Ann" both get "ann".
    const Case cases[] = {
        {{u"ann", u"bob"}, {u"", u""}},
        {{u"Ann", u"bob", u"ann"}, {u"ann", u"", u"Ann"}},
        {{u"ann", u"ANN", u"Ann"}, {u"ANN", u"ann", u"ann"}},
        {{u"jörg", u"JÖRG"}, {u"JÖRG", u"jörg"}},
        {{u"ann", u"ann"}, {u"", u""}}, // one account listed twice
        {{}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CaseTwins(c.names), c.twins) << c.names.size();
    }
}

} // namespace
