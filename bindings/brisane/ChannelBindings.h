#pragma once
// The channel members that Kraus shares with the other channel classes,
// registered at Kraus's own places in its member order.

#include <pybind11/pybind11.h>

namespace Korvo3::RozudavInformation {
class Kraus;
}

namespace brisane_bindings {

void def_kraus_conversions(pybind11::class_<Korvo3::RozudavInformation::Kraus>& cls);
void def_kraus_evolve(pybind11::class_<Korvo3::RozudavInformation::Kraus>& cls);
void def_kraus_dimensions(pybind11::class_<Korvo3::RozudavInformation::Kraus>& cls);

}  // namespace brisane_bindings
