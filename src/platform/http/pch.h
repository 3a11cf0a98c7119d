#pragma once

// Beast and Asio dominate compile time; every source of this folder gets them up front, precompiled
// (the HTTP target's precompiled header in CMakeLists.txt).

// Asio 1.74's coroutine header uses std::exchange without including <utility>.
#include <utility>
// (Its own block, so that include sorting leaves it first.)

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
