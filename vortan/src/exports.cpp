#include "vortan/exports.h"

extern "C" {
unsigned char SetHomeDir(const char*) { return 0; }
unsigned char VerifyMMDB(const char*) { return 0; }
char* StartRust(const char*) { return nullptr; }
unsigned char StartService(void) { return 0; }
}
