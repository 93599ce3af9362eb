// The core's C interface: the only symbols the client resolves.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define VORTAN_EXPORT __declspec(dllexport)
#else
#define VORTAN_EXPORT __attribute__((visibility("default")))
#endif

// Remembers the directory holding config.yaml and Country.mmdb. 1 on success.
VORTAN_EXPORT unsigned char SetHomeDir(const char* path);
// 1 when the file opens as a GeoIP database and answers a lookup.
VORTAN_EXPORT unsigned char VerifyMMDB(const char* path);
// Starts the controller on address ("host:port"), or on another free port when
// that one is taken; returns the address it listens on (owned by the core), or
// null when no controller could be started. When config.yaml in the home
// directory holds a `secret`, the controller answers only requests that carry
// "Authorization: Bearer <secret>"; without one it checks none.
VORTAN_EXPORT char* StartRust(const char* address);
// Reads config.yaml from the home directory and opens the inbound ports it names.
VORTAN_EXPORT unsigned char StartService(void);

#ifdef __cplusplus
}
#endif
