// The one translation unit that compiles Boost.JSON's implementation for every target that
// links kelto_backend_core (the realtime module included).
#include <boost/json/src.hpp>
