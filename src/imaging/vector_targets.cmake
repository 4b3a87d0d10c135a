# The vector targets: the one list that the compile flags, the CpuFeature
# bits, the row selectors and the per-target tests all come from. Narrowest
# first: a selector takes each target the CPU runs in this order, so the
# widest wins. One line per target:
#
#   lorvan_vector_target(<name> BIT <n> FEATURE <enumerator> LABEL <text>
#                        PROCESSOR <regex> [FLAGS <flag>...] RUNS <C++ condition>)
#
# <name> is the target's namespace (lorvan::<name>), the suffix of its
# generated row files (<family>_<name>.cpp) and the name of its vector layer
# (src/imaging/vector_ops_<name>.h). PROCESSOR matches the processors it is
# built for; FLAGS are given to its row files alone; RUNS is evaluated once
# per CpuFeatures() call, after __builtin_cpu_init() on x86.
set(LORVAN_VECTOR_TARGET_NAMES "")

function(lorvan_vector_target name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "BIT;FEATURE;LABEL;PROCESSOR;RUNS" "FLAGS")
  foreach(field BIT FEATURE LABEL PROCESSOR RUNS)
    if("${arg_${field}}" STREQUAL "")
      message(FATAL_ERROR "vector target ${name}: no ${field}")
    endif()
  endforeach()
  foreach(field BIT FEATURE LABEL PROCESSOR RUNS FLAGS)
    set(LORVAN_VECTOR_TARGET_${name}_${field} "${arg_${field}}" PARENT_SCOPE)
  endforeach()
  set(names ${LORVAN_VECTOR_TARGET_NAMES} ${name})
  set(LORVAN_VECTOR_TARGET_NAMES ${names} PARENT_SCOPE)
endfunction()

set(lorvan_x86_64 "^(x86_64|AMD64|amd64)$")
lorvan_vector_target(neon BIT 0 FEATURE kCpuNeon LABEL NEON PROCESSOR "^(aarch64|arm64|ARM64)$"
  RUNS "true")
lorvan_vector_target(sse4 BIT 1 FEATURE kCpuSse41 LABEL SSE4.1 PROCESSOR "${lorvan_x86_64}"
  FLAGS -msse4.1 RUNS "__builtin_cpu_supports(\"sse4.1\")")
# With FMA, which every AVX2 core has.
lorvan_vector_target(avx2 BIT 2 FEATURE kCpuAvx2 LABEL AVX2 PROCESSOR "${lorvan_x86_64}"
  FLAGS -mavx2 -mfma RUNS "__builtin_cpu_supports(\"avx2\") && __builtin_cpu_supports(\"fma\")")
