// macOS has getentropy and no getrandom.
#ifndef FAKE_MACOS_SYS_RANDOM_H_
#define FAKE_MACOS_SYS_RANDOM_H_

#include <stddef.h>

extern "C" int getentropy(void* buffer, size_t size);

#endif  // FAKE_MACOS_SYS_RANDOM_H_
