// The judge of the hosts. One file is judged at a time, so the run keeps one record: whether it
// judges at all, and the survey of the file under way.
#include "platform/host/host_judge.h"

#include "platform/platform.h"

namespace {

struct Judge {
    bool forced = false; // --force: nothing is judged
    wordstar::Survey survey;
};

Judge judge;

} // namespace

bool spoiled_by_conversion(wordstar::Kind kind) {
    switch (kind) {
    case wordstar::Kind::binary:
    case wordstar::Kind::utf8:
    case wordstar::Kind::wordstar_release_5:
    case wordstar::Kind::wordstar_extended:
        return true;
    default:
        return false;
    }
}

void judge_everything_converted() {
    judge.forced = true;
}

bool judge_start() {
    judge.survey = wordstar::Survey{};
    return !judge.forced;
}

void judge_block(const uint8_t* bytes, ByteCount count) {
    wordstar::survey(judge.survey, bytes, count);
}

bool judge_passes_over(const char* path) {
    const wordstar::Kind kind = wordstar::kind_of(judge.survey);
    if (!spoiled_by_conversion(kind)) {
        return false;
    }
    put_error("quib: ");
    put_name(path, true);
    put_error(": ");
    put_error(wordstar::kind_name(kind));
    put_error(", not converted (--force converts it)\n");
    return true;
}
