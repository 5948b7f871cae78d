// The one translation unit that compiles the implementations of Boost.JSON and Boost.URL for
// every target that links kelto_backend_core (the realtime module included).
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
