// macOS's attribute calls: those of a descriptor take options, and those
// that read or write a value a position in it (resource forks).
#ifndef FAKE_MACOS_SYS_XATTR_H_
#define FAKE_MACOS_SYS_XATTR_H_

#include <stdint.h>
#include <sys/types.h>

#define XATTR_NOFOLLOW 0x0001
#define XATTR_CREATE 0x0002
#define XATTR_REPLACE 0x0004

extern "C" {
ssize_t flistxattr(int fd, char* namebuff, size_t size, int options);
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size,
                  uint32_t position, int options);
int fsetxattr(int fd, const char* name, const void* value, size_t size,
              uint32_t position, int options);
int fremovexattr(int fd, const char* name, int options);
}

#endif  // FAKE_MACOS_SYS_XATTR_H_
