/*
 * Builds an XML tree in a rapidxml document and prints it to a file. NewDocument comes first and
 * returns the root element; Xml_AppendNode and Xml_AppendAttribute then grow the tree from it, and
 * WriteToFile prints the result. The helpers copy names and values into the document's own pool,
 * so callers may release their strings, while the returned pointers last only as long as that
 * pool.
 */
#include "xmlreader.h"

#include <rapidxml/rapidxml_print.hpp>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

namespace XML
{

namespace
{

void *poolAlloc(std::size_t size)
{
    return std::malloc(size);
}

void poolFree(void *block)
{
    std::free(block);
}

rapidxml::xml_document<char> *documentOf(rapidxml::xml_node<char> *node)
{
    // rapidxml finds the document by walking up the parents, so the node must already be attached
    // to the tree.
    rapidxml::xml_document<char> *document = node->document();
    assert(document && "node is not part of a document");
    return document;
}

} // namespace

CXmlReader::CXmlReader() : m_buffer(nullptr) {}

CXmlReader::~CXmlReader()
{
    // Memory put in m_buffer must come from malloc, to match this free.
    if (m_buffer)
        std::free(m_buffer);
}

bool CXmlReader::OnParserXML(rapidxml::xml_node<char> &, int)
{
    return true;
}

bool CXmlReader::OnMakeXML(rapidxml::xml_document<char> &, int)
{
    return true;
}

rapidxml::xml_node<char> *CXmlReader::NewDocument(const char *root, const char *encoding,
                                                  const char *version)
{
    assert(root);
    m_document.set_allocator(poolAlloc, poolFree);
    m_document.remove_all_nodes();
    m_document.remove_all_attributes();

    if (encoding || version) {
        rapidxml::xml_node<char> *declaration =
            m_document.allocate_node(rapidxml::node_declaration);
        // rapidxml stores these pointers without copying, so the version and encoding strings must
        // outlive the document; root is copied below. XML requires version ahead of encoding.
        if (version)
            declaration->append_attribute(m_document.allocate_attribute("version", version));
        if (encoding)
            declaration->append_attribute(m_document.allocate_attribute("encoding", encoding));
        m_document.append_node(declaration);
    }
    rapidxml::xml_node<char> *element =
        m_document.allocate_node(rapidxml::node_element, m_document.allocate_string(root));
    m_document.append_node(element);
    return element;
}

bool CXmlReader::WriteToFile(const char *path, int flags)
{
    assert(path);
    FILE *file = std::fopen(path, "wb");
    if (!file)
        return false;
    std::string text;
    // Printing to memory first lets one fwrite count reveal a short write.
    rapidxml::print(std::back_inserter(text), m_document, flags);
    // A full disk often shows only when the buffered bytes go out at close.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Closed in its own statement so that a failed write still releases the file.
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}

rapidxml::xml_node<char> *Xml_AppendNode(rapidxml::xml_node<char> *parent, const char *name,
                                         const char *text)
{
    if (!parent)
        return nullptr;
    assert(name && text);
    rapidxml::xml_document<char> *document = documentOf(parent);
    const char *value = document->allocate_string(text);
    // Empty text leaves the element without a value, and it prints as self-closing. rapidxml
    // prints an element's own value only while it has no child nodes.
    rapidxml::xml_node<char> *element = document->allocate_node(
        rapidxml::node_element, document->allocate_string(name), *value ? value : nullptr);
    parent->append_node(element);
    return element;
}

rapidxml::xml_attribute<char> *Xml_AppendAttribute(rapidxml::xml_node<char> *element,
                                                   const char *name, const char *value)
{
    if (!element)
        return nullptr;
    assert(name && value);
    rapidxml::xml_document<char> *document = documentOf(element);
    const char *copiedValue = document->allocate_string(value);
    rapidxml::xml_attribute<char> *attribute =
        document->allocate_attribute(document->allocate_string(name), copiedValue);
    element->append_attribute(attribute);
    return attribute;
}

} // namespace XML
