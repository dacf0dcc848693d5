// Names each case of a parameterised suite by its table row's `name`.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct ParamName {
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T>& i) const {
    return i.param.name;
  }
};
