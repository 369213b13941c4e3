#pragma once

// The workspace's records and the interface of its item source.
#include "domain/workspace/workspace_models.h"
#include "domain/workspace/workspace_repository.h"
