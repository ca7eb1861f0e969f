/* The plug-in library: the module table and everything behind it come from
 * mustral_core; this unit only gives the library a source of its own. */
#include "mustral/winamp_in.h"
