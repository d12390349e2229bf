// The RPC request's calls as the engine's procedure calls: the one place where a decoded
// RPC request meets the engine (beside batch_response, where the engine's answers meet the codec).
#pragma once

#include "engine/engine.h"
#include "tds/rpc_request.h"

#include <string>

namespace korvane::devserver {

// The name SQL Server gives a parameter's data type in its messages ("int", "varbinary").
std::u16string typeNameOf(const tds::RpcParam& p);

// A call by id gets its procedure's name ("#12345" for an id no procedure has); each
// parameter becomes an argument whose value the engine can convert, or one it reports as
// of an unsupported type.
ProcedureCall toEngineCall(const tds::RpcCall& call);

} // namespace korvane::devserver
