/* A plugin library for the loader's tests. One source, built once per kind
   of plugin the loader must accept or refuse (TEST_PLUGIN_KIND). */

#include <stddef.h>

struct table {
  const char* name;
  const char* version;
  int (*answer)(void); /* a later member the loader never reads */
};

#define KIND_GOOD 0
#define KIND_NO_ENTRY 1
#define KIND_NULL_TABLE 2
#define KIND_NULL_NAME 3
#define KIND_NULL_VERSION 4
#define KIND_EMPTY_NAME 5

static int answer(void) { return 42; }

#if TEST_PLUGIN_KIND == KIND_NULL_NAME
static const struct table plugin_table = {NULL, TEST_PLUGIN_VERSION, answer};
#elif TEST_PLUGIN_KIND == KIND_NULL_VERSION
static const struct table plugin_table = {TEST_PLUGIN_NAME, NULL, answer};
#elif TEST_PLUGIN_KIND == KIND_EMPTY_NAME
static const struct table plugin_table = {"", TEST_PLUGIN_VERSION, answer};
#else
static const struct table plugin_table = {TEST_PLUGIN_NAME, TEST_PLUGIN_VERSION, answer};
#endif

#if TEST_PLUGIN_KIND == KIND_NO_ENTRY
const struct table* other_entry(void) { return &plugin_table; }
#elif TEST_PLUGIN_KIND == KIND_NULL_TABLE
const struct table* qz_plugin_entry(void) { return plugin_table.name == NULL ? &plugin_table : NULL; }
#else
const struct table* qz_plugin_entry(void) { return &plugin_table; }
#endif
