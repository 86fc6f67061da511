/* Recursive mutexes with priority inheritance for plain C callers.
 *
 * Two forms over the same recursive, priority-inheriting POSIX mutex (its
 * attributes are set up once per process): a heap handle (createMutex and
 * friends), and a record the caller holds (umutex). The owner may take either
 * again. When the system cannot set up such a mutex, the failure is logged
 * with "<function>: unable to initialize mutex: <reason>" and a plain
 * recursive mutex without priority inheritance is used instead.
 */
#ifndef VX_FOUNDATION_OSMUTEX_H
#define VX_FOUNDATION_OSMUTEX_H

#include <pthread.h>

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

typedef struct vxMutexRec* MutexHandle;

/* A new mutex; null only when memory runs out. */
MutexHandle createMutex(void);
/* timeout -1 waits as long as needed, 0 tries once, any other value keeps
 * trying until that many microseconds have passed. True when locked. */
bool takeMutex(MutexHandle handle, int timeout);
/* True when released. */
bool releaseMutex(MutexHandle handle);
/* Destroys and frees the mutex; false for no handle. */
bool deleteMutex(MutexHandle handle);

typedef pthread_mutex_t umutex_t;

/* 0, or the system's error number after logging it. */
int umutexInit(umutex_t* mutex);
/* These return the system's result (0 on success). */
int umutexLock(umutex_t* mutex);
int umutexUnlock(umutex_t* mutex);
int umutexDestroy(umutex_t* mutex);

#ifdef __cplusplus
}
#endif

#endif
