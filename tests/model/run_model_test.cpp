// The method codes of the target file and the names a project and the
// command line give the methods.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "model/run_model.hpp"

using tv::ReductionMethod;

TEST(RunModel, MethodCodesAndNamesMapOneToOne)
{
    struct Case {
        int code;
        const char* key;
        const char* title;
    };
    const Case cases[] = {{1, "drg", "DRG"}, {2, "drgep", "DRGEP"}, {3, "jac-drgep", "JAC-DRGEP"}};
    for (const Case& c : cases) {
        const std::optional<ReductionMethod> m = tv::reduction_method(c.code);
        ASSERT_TRUE(m.has_value()) << c.code;
        EXPECT_STREQ(tv::method_key(*m), c.key);
        EXPECT_STREQ(tv::method_title(*m), c.title);
        EXPECT_EQ(tv::method_of_key(c.key), m);
    }
    // Any other code selects nothing; a title or a misspelling is no key.
    for (int code : {0, 4, -1}) EXPECT_FALSE(tv::reduction_method(code).has_value()) << code;
    for (const char* key : {"DRG", "jac_drgep", "", "drgep "}) EXPECT_FALSE(tv::method_of_key(key).has_value()) << key;
}
