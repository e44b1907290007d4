// The judge of the hosts. One file is judged at a time, so the run's record keeps one judge
// (host::JudgeRun): whether it judges at all, and the survey of the file under way.
#include "platform/host/host_judge.h"

#include <string>

#include "platform/host/host_files.h"
#include "platform/host/host_run.h"
#include "platform/platform.h"

namespace {

host::JudgeRun& judge_state() {
    return host::run().judge;
}

} // namespace

void judge_everything_converted() {
    judge_state().forced = true;
}

bool judge_start() {
    judge_state().survey = wordstar::Survey{};
    judge_state().survey.judging = true;
    return !judge_state().forced;
}

void judge_block(const uint8_t* bytes, ByteCount count) {
    wordstar::survey(judge_state().survey, bytes, count);
}

bool judge_passes_over(const char* path, bool replaced_by_copy) {
    const wordstar::Kind kind = wordstar::kind_of(judge_state().survey);
    if (!judge_state().forced && wordstar::spoiled_by_conversion(kind)) {
        put_error("quib: ");
        put_name(path, true);
        put_error(": ");
        put_error(wordstar::kind_name(kind));
        put_error(", not converted (--force converts it)\n");
        return true;
    }
    // What file_open saw of the selected file: the names it has beside the one converted.
    const host::Selection& selection = host::file_layer().selection;
    if (replaced_by_copy && selection.opened && selection.seen.links > 1) {
        const uint32_t others = selection.seen.links - 1;
        put_error("quib: ");
        put_name(path, true);
        put_error((": " + std::to_string(others) +
                   (others == 1 ? " other name keeps" : " other names keep") +
                   " the old text; -f converts every name\n")
                      .c_str());
    }
    return false;
}
