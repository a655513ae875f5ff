#include "suitedb/redact.h"

#include <gtest/gtest.h>

TEST(RedactTarget, HidesEveryPasswordAndKeepsTheRest) {
    struct Case {
        const char* target;
        const char* shown;
    };
    const Case cases[] = {
        {"host=db1 port=5432 dbname=suite user=rqc password=s3cret",
         "host=db1 port=5432 dbname=suite user=rqc password=***"},
        {"password=s3cret host=db1", "password=*** host=db1"},
        {"host=db1 password = 's3 cr\\'et' dbname=suite", "host=db1 password = *** dbname=suite"},
        {"host=db1 password='unterminated s3cret", "host=db1 password=***"},
        {"postgresql://rqc:s3cret@db1:5432/suite", "postgresql://rqc:***@db1:5432/suite"},
        {"postgres://rqc:s3@cret@db1/suite", "postgres://rqc:***@db1/suite"},
        {"postgresql://rqc@db1/suite?password=s3cret&sslmode=require",
         "postgresql://rqc@db1/suite?password=***&sslmode=require"},
        {"postgresql://rqc:a@db1/suite?sslmode=require&password=s3cret",
         "postgresql://rqc:***@db1/suite?sslmode=require&password=***"},
        {"postgresql://rqc@db1/suite", "postgresql://rqc@db1/suite"},
        {"var/rqc.db", "var/rqc.db"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(rqc::suitedb::redactTarget(k.target), k.shown) << k.target;
}

TEST(ShellWord, TargetsCopyIntoAShellAsOneWord) {
    const std::pair<const char*, const char*> cases[] = {
        {"/var/lib/rqc/rqc.db", "/var/lib/rqc/rqc.db"},
        {"postgresql://rqc@db1/suite", "postgresql://rqc@db1/suite"},
        {"postgresql://a@h1,h2/s?target_session_attrs=read-write&sslmode=require",
         "'postgresql://a@h1,h2/s?target_session_attrs=read-write&sslmode=require'"},
        {"host=db1 password=***", "'host=db1 password=***'"},
        {"it's", "'it'\\''s'"},
        {"", "''"},
    };
    for (const auto& [text, word] : cases)
        EXPECT_EQ(rqc::suitedb::shellWord(text), word) << text;
}
