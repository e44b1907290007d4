// The conversion's steps over the plain create, rename and delete (platform/plain_files.h). The
// system checks nothing beyond what its calls refuse, and a failed put-in-place leaves the old
// data where it was moved: the file is then absent, its copy and its old data under the two
// temporary names, and the message is the plain I/O error.
#include "platform/plain_files.h"

FileHandle copy_create(const char* copy_path) {
    return file_create(copy_path);
}

int16_t file_move_aside(const char* path, const char* old_path) {
    return file_rename(path, old_path);
}

int16_t copy_put_in_place(const char* copy_path, const char* path) {
    return file_rename(copy_path, path);
}

int16_t file_put_back(const char*, const char*) {
    return -1;
}

int16_t old_data_delete(const char* old_path) {
    return file_delete(old_path);
}

int16_t copy_delete(const char* copy_path) {
    return file_delete(copy_path);
}
