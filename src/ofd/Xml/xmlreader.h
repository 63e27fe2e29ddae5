// Builds XML documents in memory over rapidxml and writes them to disk. Every
// name, text and value appended is copied into the document's memory pool.
#pragma once

#include <rapidxml/rapidxml.hpp>

#include <memory>

namespace XML
{

class CXmlReader
{
public:
    CXmlReader();
    ~CXmlReader();
    CXmlReader(const CXmlReader &) = delete;
    CXmlReader &operator=(const CXmlReader &) = delete;

    virtual bool OnParserXML(rapidxml::xml_node<char> &node, int flags);
    virtual bool OnMakeXML(rapidxml::xml_document<char> &document, int flags);

    // Gives a fresh document its declaration (when encoding or version is
    // given) and its root element, which is returned. The encoding and version
    // texts are referenced, not copied: pass texts that outlive the document.
    rapidxml::xml_node<char> *NewDocument(const char *root, const char *encoding,
                                          const char *version);

    // Prints the whole document and writes it in one piece; false when the
    // file cannot be opened for writing or not every byte reached it.
    bool WriteToFile(const char *path, int flags);

private:
    char *m_buffer;
    rapidxml::xml_document<char> m_document;
};

// Documents are made with std::make_shared and live as long as a handle does;
// an empty handle means no document was made.
using XmlReader = std::shared_ptr<CXmlReader>;

// Appends an element with a copy of name and text as the parent's last child;
// an empty text gives an element without text. Null when parent is null.
rapidxml::xml_node<char> *Xml_AppendNode(rapidxml::xml_node<char> *parent, const char *name,
                                         const char *text);

// Appends an attribute with a copy of name and value as the element's last
// attribute. Null when element is null.
rapidxml::xml_attribute<char> *Xml_AppendAttribute(rapidxml::xml_node<char> *element,
                                                   const char *name, const char *value);

} // namespace XML
