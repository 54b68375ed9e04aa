// A visitor of a variant made of one handler per alternative, usually lambdas.
#pragma once

namespace tessel {

template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};

}  // namespace tessel
