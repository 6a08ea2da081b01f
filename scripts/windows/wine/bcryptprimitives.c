/* For running the Windows build under Wine 8 only, never shipped: Wine 8's bcryptprimitives.dll
 * lacks ProcessPrng, which libvips-42.dll imports (Windows 10 and later have it). This one
 * fills the buffer from RtlGenRandom (advapi32's SystemFunction036), as Windows does from its
 * own generator. */
#include <windows.h>

BOOLEAN WINAPI SystemFunction036(PVOID buffer, ULONG length);

__declspec(dllexport) BOOL WINAPI ProcessPrng(PBYTE data, SIZE_T length) {
    while (length > 0) {
        const ULONG chunk = length > 0x10000000 ? 0x10000000 : (ULONG)length;
        if (!SystemFunction036(data, chunk))
            return FALSE;
        data += chunk;
        length -= chunk;
    }
    return TRUE;
}
