// placeholder until the module converts
#include <gtest/gtest.h>
