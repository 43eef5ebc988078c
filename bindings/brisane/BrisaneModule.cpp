#include <exception>
#include <new>
#include <stdexcept>

#include "brisane/BrisaneBindings.h"
#include "common/ModuleEntry.h"
#include "common/VersionMatcherExport.h"

namespace py = pybind11;

namespace {

// The library's refusals reach Python as RuntimeError with their text, an
// out-of-range lookup as IndexError, exhaustion as MemoryError; the binding
// library's own errors keep their translation. Local to this module, so the
// other modules keep theirs.
void translate_core_errors(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const py::builtin_exception&) {
    throw;
  } catch (const std::out_of_range& e) {
    PyErr_SetString(PyExc_IndexError, e.what());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  }
}

void brisane_module_init(py::module_& m) {
  using namespace brisane_bindings;
  py::register_local_exception_translator(&translate_core_errors);
  register_distances(m);
  register_matrix(m);
  register_channel_base(m);
  register_chi(m);
  register_choi(m);
  register_superop(m);
  register_ptm(m);
  register_kraus(m);
  register_system_type(m);
  register_unitary(m);
  register_density_matrix(m);
  register_state_vector(m);
}

}  // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit_brisane() {
  static PyModuleDef definition{};
  return korvo_python::module_entry("brisane", nullptr, definition, &brisane_module_init);
}
