/* Shared between the plug-in's C and C++ parts. */
#ifndef MYPLUGIN_H
#define MYPLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t myplugin_keys(void);

#ifdef __cplusplus
}
#endif

#endif
