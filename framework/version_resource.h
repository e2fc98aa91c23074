/* The version resource every module carries, stated once. version.rc builds
 * the resource from these macros (the resource compiler reads only the
 * macros: it defines RC_INVOKED); the host's check holds a module's
 * resource against the constants below, and the tests read them too. */
#pragma once

#define GAUGE_VERSION_RESOURCE_ID 1
#define GAUGE_VERSION_MAJOR 1 /* FILEVERSION and PRODUCTVERSION 1,0,0,0 */
#define GAUGE_VERSION_MINOR 0
#define GAUGE_VERSION_PATCH 0
#define GAUGE_VERSION_BUILD 0
#define GAUGE_VERSION_TEXT "1.0.0" /* FileVersion and ProductVersion, where a module carries them */
#define GAUGE_FILE_FLAGS_MASK 0x3F
#define GAUGE_FILE_FLAGS 0
#define GAUGE_FILE_OS 0x10004 /* 32-bit Windows on NT */
#define GAUGE_FILE_TYPE 1     /* an application, as the host's own gauges are marked */
#define GAUGE_FILE_SUBTYPE 0
#define GAUGE_STRING_BLOCK "040904b0"
#define GAUGE_LANGUAGE 0x0409  /* U.S. English */
#define GAUGE_CODE_PAGE 0x04B0 /* Unicode */
#define GAUGE_COMPANY_NAME "Seed Gauge Works"
#define GAUGE_FILE_DESCRIPTION "Flight Simulator 98 Gauge"

#ifndef RC_INVOKED
#include <stdint.h>

namespace version_resource {

inline constexpr uint32_t kId = GAUGE_VERSION_RESOURCE_ID;
inline constexpr uint16_t kLanguage = GAUGE_LANGUAGE;
inline constexpr uint16_t kCodePage = GAUGE_CODE_PAGE;
// The fixed part's version words: major.minor in the high one, patch.build
// in the low one.
inline constexpr uint32_t kVersionMs = (GAUGE_VERSION_MAJOR << 16) | GAUGE_VERSION_MINOR;
inline constexpr uint32_t kVersionLs = (GAUGE_VERSION_PATCH << 16) | GAUGE_VERSION_BUILD;
inline constexpr uint32_t kFileFlagsMask = GAUGE_FILE_FLAGS_MASK;
inline constexpr uint32_t kFileFlags = GAUGE_FILE_FLAGS;
inline constexpr uint32_t kFileOs = GAUGE_FILE_OS;
inline constexpr uint32_t kFileType = GAUGE_FILE_TYPE;
inline constexpr uint32_t kFileSubtype = GAUGE_FILE_SUBTYPE;
inline constexpr const char* kStringBlock = GAUGE_STRING_BLOCK;
inline constexpr const char* kCompanyName = GAUGE_COMPANY_NAME;
inline constexpr const char* kFileDescription = GAUGE_FILE_DESCRIPTION;
inline constexpr const char* kVersionText = GAUGE_VERSION_TEXT;

}  // namespace version_resource
#endif
