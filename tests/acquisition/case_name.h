// Names of parameterised test cases.
#pragma once

#include <cctype>
#include <string>

// A case's name as a test name: what is not a letter or digit becomes '_'.
struct case_name {
    template <class Info>
    std::string operator()(const Info& info) const {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    }
};
