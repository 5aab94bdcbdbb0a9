/*
 * Serializes a JSON value with jsoncpp's stream writer, using the settings its header describes,
 * and ends the line.
 */
#include "cli/JsonOutput.h"

#include <json/json.h>

#include <ostream>

namespace zentavo::cli {

void PrintJson(std::ostream& out, const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    writer["emitUTF8"] = true;
    writer["precision"] = 15;
    out << Json::writeString(writer, value) << "\n";
}

} // namespace zentavo::cli
