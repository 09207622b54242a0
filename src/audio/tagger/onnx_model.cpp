/*
 * Runs a model through a library opened at run time. The first load in the process opens the
 * library, binds its function table and creates one environment, which later sessions share. Each
 * load then builds a session from the model bytes, reads the names of its first input and output
 * and checks the input's type. run uses those names and the stored memory description to wrap the
 * input, execute the model and copy the result out. Statuses from the API go through check, which
 * turns them into a Result.
 */
#include "audio/tagger/onnx_model.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "audio/tagger/library_check.h"
#include "audio/tagger/onnx_api.h"

#ifndef ONDARA_ONNXRUNTIME_LIBRARY
#define ONDARA_ONNXRUNTIME_LIBRARY "libonnxruntime.so.1.20.1"
#endif

namespace ondara {
namespace {

using namespace ort;

struct Runtime {
  Api api{};
  OrtEnv* env = nullptr;
};

// Binds the entries we use from the table by their positions.
Api bind_api(const void* const* t) {
  Api a;
  // The target field's own type drives the cast, so a wrong index still compiles and would call
  // another function with the wrong signature.
  const auto at = [t](size_t i, auto& fn) {
    fn = reinterpret_cast<std::decay_t<decltype(fn)>>(t[i]);
  };
  at(2, a.GetErrorMessage);
  at(3, a.CreateEnv);
  at(8, a.CreateSessionFromArray);
  at(9, a.Run);
  at(10, a.CreateSessionOptions);
  at(22, a.SetSessionLogSeverityLevel);
  at(23, a.SetSessionGraphOptimizationLevel);
  at(24, a.SetIntraOpNumThreads);
  at(25, a.SetInterOpNumThreads);
  at(30, a.SessionGetInputCount);
  at(31, a.SessionGetOutputCount);
  at(33, a.SessionGetInputTypeInfo);
  at(36, a.SessionGetInputName);
  at(37, a.SessionGetOutputName);
  at(49, a.CreateTensorWithDataAsOrtValue);
  at(51, a.GetTensorMutableData);
  at(55, a.CastTypeInfoToTensorInfo);
  at(60, a.GetTensorElementType);
  at(61, a.GetDimensionsCount);
  at(62, a.GetDimensions);
  at(65, a.GetTensorTypeAndShape);
  at(69, a.CreateCpuMemoryInfo);
  at(76, a.AllocatorFree);
  at(78, a.GetAllocatorWithDefaultOptions);
  at(92, a.ReleaseEnv);
  at(93, a.ReleaseStatus);
  at(94, a.ReleaseMemoryInfo);
  at(95, a.ReleaseSession);
  at(96, a.ReleaseValue);
  at(98, a.ReleaseTypeInfo);
  at(99, a.ReleaseTensorTypeAndShapeInfo);
  at(100, a.ReleaseSessionOptions);
  return a;
}

// A failed status becomes its message; the status is released.
Result<void> check(const Api& api, OrtStatus* status) {
  if (status == nullptr) return {};
  // Copied before the release, which frees the text.
  std::string text = api.GetErrorMessage(status);
  api.ReleaseStatus(status);
  return make_error(text);
}

Result<Runtime> load_runtime() {
  const std::string path = onnxruntime_library_path();
  // A damaged file must not reach dlopen: it can end the process.
  if (auto checked = check_shared_library(path); !checked) return checked.error();
  // Never unloaded: ONNX Runtime's own threads and exit handlers live in it.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // RTLD_NOW resolves symbols at once, so a missing one fails here with a message instead of at a
  // later call.
  if (library == nullptr) {
    const char* why = dlerror();
    return make_error("cannot load " + path + ": " + (why ? why : "unknown error"));
  }
  auto get_base = reinterpret_cast<GetApiBaseFn>(dlsym(library, "OrtGetApiBase"));
  if (get_base == nullptr) return make_error(path + " has no OrtGetApiBase");
  const OrtApiBase* base = get_base();
  // A library older than the requested version returns null from GetApi.
  const void* table = base ? base->GetApi(kApiVersion) : nullptr;
  if (table == nullptr) return make_error(path + " does not offer API version 20");
  Runtime rt;
  rt.api = bind_api(static_cast<const void* const*>(table));
  if (auto made = check(rt.api, rt.api.CreateEnv(kLoggingLevelError, "ondara", &rt.env)); !made) {
    return made.error();
  }
  return rt;
}

// Loaded once per process; a failure is remembered and repeated.
Result<const Runtime*> runtime() {
  // call_once makes concurrent first callers wait for a single load; afterwards the result is only
  // read. The environment variable for the path is consulted during that one load, so changing it
  // later does not switch libraries.
  static std::once_flag once;
  static Result<Runtime> loaded = make_error("not loaded");
  std::call_once(once, [] { loaded = load_runtime(); });
  if (!loaded) return loaded.error();
  return &*loaded;
}

// Copies a name the runtime allocated, then frees the original. A null name gives an empty string,
// and a failed free is ignored because the copy is already made.
std::string take_name(const Api& api, OrtAllocator* allocator, char* name) {
  std::string out = name ? name : "";
  if (name) static_cast<void>(check(api, api.AllocatorFree(allocator, name)));
  return out;
}

}  // namespace

struct OnnxSession {
  const Runtime* rt = nullptr;
  OrtSession* session = nullptr;
  OrtMemoryInfo* memory = nullptr;
  std::string input_name, output_name;

  // Also cleans up a half-built session when load fails: handles not yet created are null and
  // skipped. The environment is shared, so it stays.
  ~OnnxSession() {
    if (memory) rt->api.ReleaseMemoryInfo(memory);
    if (session) rt->api.ReleaseSession(session);
  }
};

std::string onnxruntime_library_path() {
  const char* env = std::getenv("ONDARA_ONNXRUNTIME");
  return env ? env : ONDARA_ONNXRUNTIME_LIBRARY;
}

namespace {

// Once the options exist, the first failure skips the remaining steps and falls through, so a
// single release covers success and failure.
Result<void> make_session(OnnxSession& s, std::span<const uint8_t> bytes) {
  const Api& api = s.rt->api;
  OrtSessionOptions* options = nullptr;
  if (auto made = check(api, api.CreateSessionOptions(&options)); !made) return made;
  Result<void> done = check(api, api.SetIntraOpNumThreads(options, 1));
  if (done) done = check(api, api.SetInterOpNumThreads(options, 1));
  if (done) done = check(api, api.SetSessionLogSeverityLevel(options, kLoggingLevelError));
  if (done) {
    done = check(api, api.CreateSessionFromArray(s.rt->env, bytes.data(), bytes.size(), options,
                                                 &s.session));
  }
  api.ReleaseSessionOptions(options);
  return done;
}

// Looks at index 0 only; further inputs and outputs are ignored. The input's name is read before
// its type because the error texts quote it.
Result<void> read_signature(OnnxSession& s) {
  const Api& api = s.rt->api;
  size_t inputs = 0, outputs = 0;
  if (auto r = check(api, api.SessionGetInputCount(s.session, &inputs)); !r) return r;
  if (auto r = check(api, api.SessionGetOutputCount(s.session, &outputs)); !r) return r;
  if (inputs == 0 || outputs == 0) return make_error("model has no input or no output");
  OrtAllocator* allocator = nullptr;
  if (auto r = check(api, api.GetAllocatorWithDefaultOptions(&allocator)); !r) return r;
  char* name = nullptr;
  if (auto r = check(api, api.SessionGetInputName(s.session, 0, allocator, &name)); !r) return r;
  s.input_name = take_name(api, allocator, name);
  // Cleared because it still points at the freed input name.
  name = nullptr;
  if (auto r = check(api, api.SessionGetOutputName(s.session, 0, allocator, &name)); !r) return r;
  s.output_name = take_name(api, allocator, name);

  OrtTypeInfo* type = nullptr;
  if (auto r = check(api, api.SessionGetInputTypeInfo(s.session, 0, &type)); !r) return r;
  const OrtTensorTypeAndShapeInfo* tensor = nullptr;
  int element = 0;
  size_t rank = 0;
  Result<void> read = check(api, api.CastTypeInfoToTensorInfo(type, &tensor));
  if (read && tensor == nullptr)
    read = make_error("model input '" + s.input_name + "' is not a tensor");
  if (read) read = check(api, api.GetTensorElementType(tensor, &element));
  if (read) read = check(api, api.GetDimensionsCount(tensor, &rank));
  // tensor points into type, so element and rank have to be read out before this release.
  api.ReleaseTypeInfo(type);
  if (!read) return read;
  if (element != kElementFloat || rank != 3) {
    return make_error("model input '" + s.input_name + "' is not a float tensor of rank 3");
  }
  return check(api, api.CreateCpuMemoryInfo(kArenaAllocator, kMemTypeDefault, &s.memory));
}

}  // namespace

OnnxModel::OnnxModel(std::unique_ptr<OnnxSession> session) : session_(std::move(session)) {}
// Defined here, where OnnxSession is complete, because unique_ptr needs the full type to delete
// it.
OnnxModel::~OnnxModel() = default;

const std::string& OnnxModel::input_name() const { return session_->input_name; }

// The runtime is loaded before the bytes are looked at, so a library that cannot be loaded is
// reported even for an empty model. A failure in either later step destroys the session with
// whatever it already holds.
Result<std::unique_ptr<OnnxModel>> OnnxModel::load(std::span<const uint8_t> bytes) {
  auto rt = runtime();
  if (!rt) return rt.error();
  if (bytes.empty()) return make_error("model is empty");
  auto session = std::make_unique<OnnxSession>();
  session->rt = *rt;
  if (auto made = make_session(*session, bytes); !made) return made.error();
  if (auto read = read_signature(*session); !read) return read.error();
  // make_unique cannot reach the private constructor.
  return std::unique_ptr<OnnxModel>(new OnnxModel(std::move(session)));
}

// output is replaced only when every step succeeds; on an error it keeps its old contents. shape
// must describe the values in input: 1 × 2 × 3 goes with 6 floats.
Result<void> OnnxModel::run(std::span<float> input, std::span<const int64_t> shape,
                            std::vector<float>& output) {
  const Api& api = session_->rt->api;
  OrtValue* tensor = nullptr;
  // The tensor uses input's memory directly, so input must stay alive until the tensor is released
  // after Run.
  if (auto r = check(api, api.CreateTensorWithDataAsOrtValue(
                              session_->memory, input.data(), input.size() * sizeof(float),
                              shape.data(), shape.size(), kElementFloat, &tensor));
      !r) {
    return r;
  }
  const char* in_name = session_->input_name.c_str();
  const char* out_name = session_->output_name.c_str();
  // Null asks Run to allocate the output, so its shape need not be known in advance.
  OrtValue* result = nullptr;
  Result<void> done =
      check(api, api.Run(session_->session, nullptr, &in_name, &tensor, 1, &out_name, 1, &result));
  api.ReleaseValue(tensor);
  if (!done) return done;

  OrtTensorTypeAndShapeInfo* info = nullptr;
  done = check(api, api.GetTensorTypeAndShape(result, &info));
  int element = 0;
  size_t rank = 0;
  std::vector<int64_t> dims;
  if (done) done = check(api, api.GetTensorElementType(info, &element));
  if (done) done = check(api, api.GetDimensionsCount(info, &rank));
  if (done) {
    dims.resize(rank);
    done = check(api, api.GetDimensions(info, dims.data(), rank));
  }
  // info is null when the shape query itself failed.
  if (info) api.ReleaseTensorTypeAndShapeInfo(info);
  // Has to come before the data is read through a float pointer below.
  if (done && element != kElementFloat) done = make_error("model output is not float");
  void* data = nullptr;
  if (done) done = check(api, api.GetTensorMutableData(result, &data));
  if (done) {
    size_t count = 1;
    // Dimensions 2 × 3 × 4 give 24 values, a zero dimension gives 0, and a scalar of rank 0 gives
    // 1.
    for (int64_t d : dims) count *= d > 0 ? static_cast<size_t>(d) : 0;
    const auto* values = static_cast<const float*>(data);
    output.assign(values, values + count);
  }
  // The values live in result, so it is released only after they are copied.
  api.ReleaseValue(result);
  return done;
}

}  // namespace ondara
