// Creating an engine from a model file and deleting it.
#include <cstdio>

#include "common/alloc.h"
#include "common/error.h"
#include "common/platform.h"
#include "engine/api/arguments.h"
#include "engine/api/engine.h"
#include "engine/model/model.h"
#include "engine/model/model_validate.h"
#include "zq_quelda.h"

namespace {

// Opens, loads and checks the model. Pushes the messages of a failure up to
// and including the closing engine record; the argument checks and the open
// leave no engine record.
zq_status_t load_model(const char *model_path, zq_model_t **model)
{
    FILE *stream = zq_fopen(model_path, "rb");
    if (!stream) return zq_api_fail(ZQ_STATUS_IO_ERROR, &ZQ_ERROR_FILE_OPEN, model_path);
    const zq_status_t status = zq_model_load(stream, model);
    std::fclose(stream);
    if (status != ZQ_STATUS_SUCCESS) {
        zq_error_stack_push(&ZQ_ERROR_ENGINE);
        return status;
    }
    // A model whose blocks do not fit together would make the engine read or
    // write outside its arrays: refuse it as a malformed file.
    if (zq_model_validate(*model) != ZQ_STATUS_SUCCESS) {
        zq_error_stack_push(&ZQ_ERROR_FILE_FORMAT, ZQ_MODEL_FILE_DESCRIPTION);
        zq_error_stack_push(&ZQ_ERROR_ENGINE);
        zq_model_free(*model);
        *model = nullptr;
        return ZQ_STATUS_INVALID_ARGUMENT;
    }
    return ZQ_STATUS_SUCCESS;
}

} // namespace

extern "C" {

ZQ_API zq_status_t zq_quelda_init(const char *model_path, zq_quelda_t **object)
{
    zq_error_stack_mark_reset();
    if (zq_argument_null(model_path, "model_path") || zq_argument_null(object, "object"))
        return ZQ_STATUS_INVALID_ARGUMENT;

    zq_model_t *model = nullptr;
    zq_status_t status = load_model(model_path, &model);
    if (status != ZQ_STATUS_SUCCESS) return status; // *object as the caller had it

    *object = nullptr;
    auto *engine = zq_mem_new<zq_quelda_t>();
    if (!engine) {
        zq_error_stack_push(&ZQ_ERROR_OUT_OF_MEMORY);
        zq_error_stack_push(&ZQ_ERROR_ENGINE);
        zq_model_free(model);
        return ZQ_STATUS_OUT_OF_MEMORY;
    }
    engine->model = model;

    status = zq_network_create(model->network, &engine->network);
    if (status == ZQ_STATUS_SUCCESS) status = zq_clusterer_create(model->clustering, &engine->clusterer);
    if (status == ZQ_STATUS_SUCCESS) status = zq_feature_extractor_create(ZQ_HOP_LENGTH, &engine->feature_extractor);
    if (status != ZQ_STATUS_SUCCESS) {
        zq_error_stack_push(&ZQ_ERROR_COMPONENT);
        zq_quelda_delete(engine);
        zq_error_stack_push(&ZQ_ERROR_ENGINE);
        return status;
    }
    *object = engine;
    return ZQ_STATUS_SUCCESS;
}

ZQ_API void zq_quelda_delete(zq_quelda_t *object)
{
    if (!object) return;
    zq_feature_extractor_free(object->feature_extractor);
    zq_clusterer_free(object->clusterer);
    // The network runtime walks the model's layer count, so it goes first.
    zq_network_free(object->network);
    zq_model_free(object->model);
    zq_mem_free(object);
}

} // extern "C"
