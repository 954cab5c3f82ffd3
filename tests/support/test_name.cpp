// Test names made from sentences.
#include "test_name.h"

#include <cctype>

std::string testNameOf(const char* sentence) {
    std::string name;
    bool wordStart = true;
    for (const char* c = sentence; *c != '\0'; ++c) {
        // The cast matters: isalnum is undefined for a negative char, such as a UTF-8 byte where
        // char is signed.
        if (std::isalnum(static_cast<unsigned char>(*c)) == 0) {
            wordStart = true;
            continue;
        }
        // A digit uses up the word's start too: "3rd row" gives "3rdRow".
        name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
        wordStart = false;
    }
    return name;
}
