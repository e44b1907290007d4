// Shared by every backend: a string is its characters, each through put_char.
#include "platform/platform.h"

void put_string(const char* text) {
    for (; *text != '\0'; ++text) {
        put_char(*text);
    }
}
