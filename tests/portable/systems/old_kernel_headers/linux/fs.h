// Kernel headers from before No_COW: the flags' ioctl and the other
// flags are there, FS_NOCOW_FL is not.
#ifndef FAKE_OLD_LINUX_FS_H_
#define FAKE_OLD_LINUX_FS_H_

#include <linux/ioctl.h>

#define FS_IOC_GETFLAGS _IOR('f', 1, long)
#define FS_IOC_SETFLAGS _IOW('f', 2, long)
#define FS_APPEND_FL 0x00000020
#define FS_NODUMP_FL 0x00000040
#define FS_FL_USER_MODIFIABLE 0x000380FF

#endif  // FAKE_OLD_LINUX_FS_H_
