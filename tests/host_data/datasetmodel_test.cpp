// The grid model over a dataset: one column per visible field headed by its display label,
// rows following opens, closes and posts.
#include <gtest/gtest.h>

#include "host/data/datasetmodel.h"
#include "host/data/sclientdataset.h"

namespace {

TEST(DataSetModel, ColumnsLabelsAndRowsFollowTheDataset)
{
    SClientDataSet cds;
    cds.addField("COD_EMPL", ftFloat)->setDisplayLabel(QString::fromUtf8("Identificación"));
    cds.addField("NRO_CONT", ftString, 12)->setDisplayLabel("Contrato");
    cds.addField("COD_EMPR", ftSmallint)->setVisible(false);
    hostfw::DataSetModel model(&cds);
    cds.createDataSet();
    EXPECT_EQ(model.columnCount(), 2);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QString::fromUtf8("Identificación"));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QString("Contrato"));
    EXPECT_EQ(model.rowCount(), 0);
    cds.append();
    cds.fieldByName("COD_EMPL")->setAsFloat(80012345);
    cds.fieldByName("NRO_CONT")->setAsString("C-1");
    cds.post();
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), QString("C-1"));
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), QString("80012345"));
    cds.close();
    EXPECT_EQ(model.rowCount(), 0);
}

} // namespace
