// A folder every account of the machine shares (the register locks of a
// build that is not installed): sticky and writable by all, so that each
// account may add files of its own and none may remove or swap another's.
#pragma once

// The folder, opened without following a link; its descriptor, or -1 with
// `*error` set. With `make` it is made where missing, with its mode set apart
// from the umask; without, a missing folder is ENOENT. A link or a plain
// file in its place is ENOTDIR. One that another account owns (its owner
// could swap any file in it) is taken over by root and refused by every other
// account (EPERM); one writable by all gets the sticky bit back.
int openSharedFolder(const char* path, bool make, int* error);
