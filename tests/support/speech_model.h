// A small random model whose thresholds open several speakers on the speech
// fixtures, so that every clustering phase runs in end-to-end tests.
#pragma once

#include "model_writer/model_writer.h"

namespace zqtest {

zqtools::Model speech_model();

} // namespace zqtest
